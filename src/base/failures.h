#pragma once
// The failures of the application. Each carries its kind from the place it is
// raised, with what it concerns (the host, the address, the HTTP status, the
// path, the tool's exit status and last lines), so that the error box and the
// command line's exit status are chosen from the kind and never from words in
// the message. Only text that arrives without a kind (a tool's own output) is
// read for words.
//
// They deliberately do not derive from std::runtime_error: library errors
// (filesystem_error, ...) are runtime_errors too and must never be mistaken
// for our runtime failures, which alone take part in the workflow's fallback.
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/callbacks.h"

namespace ombrivo {

// What went wrong, as the code that raised the failure knows it. The
// enumerators' order and names are kept: the command line's exit statuses and
// the logs name them (failure_kind_name).
enum class FailureKind {
    other,                  // none of the kinds below
    store_unreachable,      // a server (store, coverage index) not reached, or that stopped answering: host, url
    store_error,            // a server answered an HTTP error status: host, url, status
    store_unreadable,       // a server sent something that cannot be read (not JSON, wrong shape): host, url
    tool_missing,           // a program that cannot be found or started: tool, path
    tool_failed,            // a program that ran and failed: tool, exit_status, last_lines
    disk_full,              // a write found the disk full: path
    folder_not_writable,    // a folder or file that cannot be written: path
    cancelled,              // the user confirmed a cancel
    no_coverage,            // no collection covers the area
    insufficient_coverage,  // collections cover the area, none with enough ground points
};

// "store_unreachable", ...: the enumerator's name, for logs and tests.
const char* failure_kind_name(FailureKind kind) noexcept;

// What a failure concerns. Each kind fills the members named beside it above;
// the others stay empty.
struct FailureConcern {
    std::string host;                 // "host" or "host:port"
    std::string url;                  // the address asked for
    long status = 0;                  // the HTTP status, 0 for none
    std::filesystem::path path;       // the file or folder (disk, folder, tool kinds)
    std::string tool;                 // the program's name: "pdal", "gdaldem"
    std::optional<int> exit_status;   // how the program ended, when it did end by itself
    std::string last_lines;           // the end of the program's own output (its words)

    // A server's: its host, the address asked for, the status it answered.
    static FailureConcern server(std::string host, std::string url, long status = 0) {
        FailureConcern c;
        c.host = std::move(host);
        c.url = std::move(url);
        c.status = status;
        return c;
    }
    // A file's or a folder's.
    static FailureConcern file(std::filesystem::path path) {
        FailureConcern c;
        c.path = std::move(path);
        return c;
    }
};

class Failure : public std::exception {
public:
    explicit Failure(std::string message) : message_(std::move(message)) {}
    Failure(FailureKind kind, std::string message, FailureConcern concern = {})
        : message_(std::move(message)), kind_(kind), concern_(std::move(concern)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }
    FailureKind kind() const noexcept { return kind_; }
    const FailureConcern& concern() const noexcept { return concern_; }

private:
    std::string message_;
    FailureKind kind_ = FailureKind::other;
    FailureConcern concern_;
};

// Ordinary failure of a stage; the only kind the workflow falls back on.
class RuntimeFailure : public Failure {
public:
    using Failure::Failure;
};

// A runtime failure whose cause lies outside any one collection: the
// coverage index cannot be had, pdal is missing, the store stopped answering,
// the disk is full. Trying an older collection cannot mend it, so smart
// selection ends at once instead of falling back.
class CollectionIndependentFailure : public RuntimeFailure {
public:
    using RuntimeFailure::RuntimeFailure;
    // The same failure, kind and concern kept, now known to end the fallback.
    explicit CollectionIndependentFailure(const Failure& cause)
        : RuntimeFailure(cause.kind(), cause.message(), cause.concern()) {}
};

// The failure every stage raises when it notices a confirmed cancel:
// "Cancelled by user". An ordinary runtime failure of the attempt; the
// workflow checks the cancel before the next one and ends there.
class CancelledFailure : public RuntimeFailure {
public:
    CancelledFailure() : RuntimeFailure(FailureKind::cancelled, CANCELLED_BY_USER) {}
};

// A runtime failure of the file system that keeps the system's reason
// (`code`), so that the user can be told it in plain words: a full disk, a
// folder that cannot be written. The kind follows from the code
// (failure_kind_of_code); `path` is the file or folder it concerns.
class FileSystemFailure : public RuntimeFailure {
public:
    FileSystemFailure(std::string message, std::error_code code, std::filesystem::path path = {});
    const std::error_code& code() const noexcept { return code_; }

private:
    std::error_code code_;
};

// A tool that cannot be found (kind tool_missing).
class NotFoundFailure : public Failure {
public:
    explicit NotFoundFailure(std::string message, FailureConcern concern = {})
        : Failure(FailureKind::tool_missing, std::move(message), std::move(concern)) {}
};

// A value outside what an operation accepts (unknown preset, empty list).
class InvalidValueFailure : public Failure {
public:
    using Failure::Failure;
};

// disk_full for ENOSPC and EDQUOT (and their Windows errors),
// folder_not_writable for EACCES, EPERM and EROFS (and theirs), else other.
FailureKind failure_kind_of_code(const std::error_code& code) noexcept;

// The kind of any failure that reaches a boundary: a Failure's own;
// std::filesystem::filesystem_error by its code, with its first path; any
// other std::system_error is a program that could not be started
// (tool_missing when it does not exist, tool_failed otherwise); anything
// else is other.
FailureKind failure_kind_of(const std::exception& failure) noexcept;
FailureConcern failure_concern_of(const std::exception& failure);

}  // namespace ombrivo
