/*
 * Sorts error codes and caught exceptions into a FailureKind and finds what they concern. The
 * exception functions go by dynamic type, and file system errors pass on to failure_kind_of_code,
 * which FileSystemFailure also uses while it is constructed. No state is kept between calls.
 */
#include "base/failures.h"

namespace ombrivo {

const char* failure_kind_name(FailureKind kind) noexcept {
    switch (kind) {
        case FailureKind::other: return "other";
        case FailureKind::store_unreachable: return "store_unreachable";
        case FailureKind::store_error: return "store_error";
        case FailureKind::store_unreadable: return "store_unreadable";
        case FailureKind::tool_missing: return "tool_missing";
        case FailureKind::tool_failed: return "tool_failed";
        case FailureKind::disk_full: return "disk_full";
        case FailureKind::folder_not_writable: return "folder_not_writable";
        case FailureKind::cancelled: return "cancelled";
        case FailureKind::no_coverage: return "no_coverage";
        case FailureKind::insufficient_coverage: return "insufficient_coverage";
    }
    // Reached only by a value that is no enumerator, such as one cast from an integer.
    return "other";
}

// The base is initialized before code_, so the kind has to come from the parameter; the member is
// not yet set there.
FileSystemFailure::FileSystemFailure(std::string message, std::error_code code, std::filesystem::path path)
    : RuntimeFailure(failure_kind_of_code(code), std::move(message), FailureConcern::file(std::move(path))),
      code_(code) {}

FailureKind failure_kind_of_code(const std::error_code& code) noexcept {
    if (!code) return FailureKind::other;
#ifdef _WIN32
    // The Windows codes themselves, where the library keeps them unmapped:
    // ERROR_HANDLE_DISK_FULL, ERROR_DISK_FULL; ERROR_ACCESS_DENIED,
    // ERROR_WRITE_PROTECT.
    if (code.category() == std::system_category()) {
        switch (code.value()) {
            case 39:
            case 112: return FailureKind::disk_full;
            case 5:
            case 19: return FailureKind::folder_not_writable;
            default: break;
        }
    }
#endif
    // Comparing with std::errc goes through the category's mapping, so a POSIX system-category
    // ENOSPC matches as well as a generic one.
    if (code == std::errc::no_space_on_device) return FailureKind::disk_full;
#ifdef EDQUOT
    // std::errc has no enumerator for EDQUOT, and not every platform defines the macro.
    if (code == std::error_code(EDQUOT, std::generic_category()) ||
        code == std::error_condition(EDQUOT, std::generic_category()))
        return FailureKind::disk_full;
#endif
    if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted ||
        code == std::errc::read_only_file_system)
        return FailureKind::folder_not_writable;
    return FailureKind::other;
}

FailureKind failure_kind_of(const std::exception& failure) noexcept {
    if (const auto* ours = dynamic_cast<const Failure*>(&failure)) return ours->kind();
    // This test must precede the one for std::system_error, the base of filesystem_error.
    // Otherwise a full disk met by a file operation would come out as tool_failed.
    if (const auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&failure))
        return failure_kind_of_code(fs_error->code());
    if (const auto* start = dynamic_cast<const std::system_error*>(&failure)) {
        return start->code() == std::errc::no_such_file_or_directory ? FailureKind::tool_missing
                                                                      : FailureKind::tool_failed;
    }
    return FailureKind::other;
}

FailureConcern failure_concern_of(const std::exception& failure) {
    if (const auto* ours = dynamic_cast<const Failure*>(&failure)) return ours->concern();
    FailureConcern concern;
    // The path stays empty when the error was built without one, and for exceptions of other
    // types.
    if (const auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&failure))
        concern.path = fs_error->path1();
    return concern;
}

}  // namespace ombrivo
