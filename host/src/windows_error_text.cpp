/*
 * One switch maps a Windows error number to a fixed English sentence. It only reads its argument
 * and hands out string literals, so it allocates nothing, keeps no state, and the pointer it
 * returns stays valid for the whole run and must not be freed. A number without a case gives null,
 * which the caller has to test before using the result as a string.
 */
#include "windows_error_text.hpp"

namespace host {

// By number: the Linux build has no Windows headers, and the registry's codes
// are Windows codes there too.
const char* windows_error_text(int code) noexcept {
    // The order of the cases has no effect on the result. A number listed twice does not compile,
    // so look for an existing case before adding one.
    switch (code) {
        case 0:  // ERROR_SUCCESS
            return "The operation completed successfully.";
        case 2:  // ERROR_FILE_NOT_FOUND
            return "The system cannot find the file specified.";
        case 3:  // ERROR_PATH_NOT_FOUND
            return "The system cannot find the path specified.";
        // The text speaks only of opening the file, so the count of open handles that the code
        // name refers to is not visible in the message.
        case 4:  // ERROR_TOO_MANY_OPEN_FILES
            return "The system cannot open the file.";
        case 5:  // ERROR_ACCESS_DENIED
            return "Access is denied.";
        case 6:  // ERROR_INVALID_HANDLE
            return "The handle is invalid.";
        case 8:  // ERROR_NOT_ENOUGH_MEMORY
            return "Not enough memory resources are available to process this command.";
        case 15:  // ERROR_INVALID_DRIVE
            return "The system cannot find the drive specified.";
        case 17:  // ERROR_NOT_SAME_DEVICE
            return "The system cannot move the file to a different disk drive.";
        case 19:  // ERROR_WRITE_PROTECT
            return "The media is write protected.";
        case 21:  // ERROR_NOT_READY
            return "The device is not ready.";
        case 32:  // ERROR_SHARING_VIOLATION
            return "The process cannot access the file because it is being used by another process.";
        case 33:  // ERROR_LOCK_VIOLATION
            return "The process cannot access the file because another process has locked a portion of the "
                   "file.";
        case 38:  // ERROR_HANDLE_EOF
            return "Reached the end of the file.";
        // Two codes share one text: 39 comes from a handle operation and 112 from the disk itself,
        // and both mean that the space has run out. A caller that must tell them apart needs the
        // number.
        case 39:   // ERROR_HANDLE_DISK_FULL
        case 112:  // ERROR_DISK_FULL
            return "There is not enough space on the disk.";
        case 50:  // ERROR_NOT_SUPPORTED
            return "The request is not supported.";
        case 53:  // ERROR_BAD_NETPATH
            return "The network path was not found.";
        case 80:  // ERROR_FILE_EXISTS
            return "The file exists.";
        case 87:  // ERROR_INVALID_PARAMETER
            return "The parameter is incorrect.";
        case 109:  // ERROR_BROKEN_PIPE
            return "The pipe has been ended.";
        case 122:  // ERROR_INSUFFICIENT_BUFFER
            return "The data area passed to a system call is too small.";
        case 123:  // ERROR_INVALID_NAME
            return "The filename, directory name, or volume label syntax is incorrect.";
        case 145:  // ERROR_DIR_NOT_EMPTY
            return "The directory is not empty.";
        case 161:  // ERROR_BAD_PATHNAME
            return "The specified path is invalid.";
        // Differs from 80, which also reports an existing file but with a shorter text.
        case 183:  // ERROR_ALREADY_EXISTS
            return "Cannot create a file when that file already exists.";
        case 206:  // ERROR_FILENAME_EXCED_RANGE
            return "The filename or extension is too long.";
        // The "%1" is part of the returned text. Nothing is filled in here, so the caller receives
        // those two characters as they stand.
        case 193:  // ERROR_BAD_EXE_FORMAT
            return "%1 is not a valid Win32 application.";
        case 234:  // ERROR_MORE_DATA
            return "More data is available.";
        // The end of an enumeration, not to be confused with 234 above, which says that a buffer
        // held only part of the data.
        case 259:  // ERROR_NO_MORE_ITEMS
            return "No more data is available.";
        case 267:  // ERROR_DIRECTORY
            return "The directory name is invalid.";
        case 1009:  // ERROR_BADDB
            return "The configuration registry database is corrupt.";
        case 1012:  // ERROR_CANTREAD
            return "The configuration registry key could not be read.";
        case 1013:  // ERROR_CANTWRITE
            return "The configuration registry key could not be written.";
        case 1018:  // ERROR_KEY_DELETED
            return "Illegal operation attempted on a registry key that has been marked for deletion.";
        case 1117:  // ERROR_IO_DEVICE
            return "The request could not be performed because of an I/O device error.";
        case 1223:  // ERROR_CANCELLED
            return "The operation was canceled by the user.";
        case 1460:  // ERROR_TIMEOUT
            return "This operation returned because the timeout period expired.";
        case 1920:  // ERROR_CANT_ACCESS_FILE
            return "The file cannot be accessed by the system.";
        case 1921:  // ERROR_CANT_RESOLVE_FILENAME
            return "The name of the file cannot be resolved by the system.";
        case 4395:  // ERROR_REPARSE_POINT_ENCOUNTERED
            return "The object manager encountered a reparse point while retrieving an object.";
        // Socket errors have their own range above 10000, so they share this switch with the
        // system codes without clashing.
        case 10013:  // WSAEACCES
            return "An attempt was made to access a socket in a way forbidden by its access permissions.";
        case 10061:  // WSAECONNREFUSED
            return "No connection could be made because the target machine actively refused it.";
        // Null rather than a general sentence, so that the caller can choose its own wording for
        // an unknown number.
        default:
            return nullptr;
    }
}

}  // namespace host
