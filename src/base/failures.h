#pragma once
// The failure kinds of the application. They deliberately do not derive from
// std::runtime_error: library errors (filesystem_error, ...) are runtime_errors
// too and must never be mistaken for our runtime failures, which alone take
// part in the workflow's fallback.
#include <exception>
#include <string>
#include <system_error>
#include <utility>

namespace ombrivo {

class Failure : public std::exception {
public:
    explicit Failure(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// Ordinary failure of a stage; the only kind the workflow falls back on.
class RuntimeFailure : public Failure {
public:
    using Failure::Failure;
};

// A runtime failure whose cause lies outside any one collection: the
// coverage index cannot be had, pdal is missing. Trying an older collection
// cannot mend it, so smart selection ends at once instead of falling back.
class CollectionIndependentFailure : public RuntimeFailure {
public:
    using RuntimeFailure::RuntimeFailure;
};

// A runtime failure of the file system that keeps the system's reason
// (`code`), so that the user can be told it in plain words: a full disk, a
// folder that cannot be written.
class FileSystemFailure : public RuntimeFailure {
public:
    FileSystemFailure(std::string message, std::error_code code)
        : RuntimeFailure(std::move(message)), code_(code) {}
    const std::error_code& code() const noexcept { return code_; }

private:
    std::error_code code_;
};

// A tool that cannot be found.
class NotFoundFailure : public Failure {
public:
    using Failure::Failure;
};

// A value outside what an operation accepts (unknown preset, empty list).
class InvalidValueFailure : public Failure {
public:
    using Failure::Failure;
};

}  // namespace ombrivo
