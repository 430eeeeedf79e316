// tar.exe for the Wine prefix of the Windows tests (Wine has none, Windows
// has bsdtar): `tar -xzf <archive> -C <folder>`, the one form the install
// runs, for a gzip-compressed archive of plain files and folders. Names
// that would leave the folder (absolute, a drive, "..") are refused, as are
// links and devices; the exit code is 0 only when everything was written.
#include <windows.h>

#include <shellapi.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::wstring wide(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

bool read_exact(gzFile in, char* data, unsigned size) {
    return gzread(in, data, size) == static_cast<int>(size);
}

std::string field(const char* data, std::size_t size) {
    return std::string(data, strnlen(data, size));
}

// The name's parts when it stays inside the folder, else nothing.
bool safe_parts(const std::string& name, std::vector<std::string>& parts) {
    std::string part;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            if (part == "..")
                return false;
            if (!part.empty() && part != ".")
                parts.push_back(part);
            part.clear();
        } else if (name[i] == ':') {
            return false;
        } else {
            part += name[i];
        }
    }
    return !name.empty() && name[0] != '/' && name[0] != '\\';
}

int fail(const char* what, const std::string& name) {
    std::fprintf(stderr, "tar: %s: %s\n", name.c_str(), what);
    return 1;
}

int extract(const std::wstring& archive, const std::wstring& folder) {
    gzFile in = gzopen_w(archive.c_str(), "rb");
    if (!in) {
        std::fputs("tar: cannot open the archive\n", stderr);
        return 1;
    }
    char header[512];
    std::string long_name;
    int code = 0;
    while (read_exact(in, header, sizeof header)) {
        if (header[0] == '\0')
            break;  // the end blocks
        std::string name = field(header, 100);
        // Only POSIX headers have a name prefix there (GNU ones keep times).
        const bool posix = std::memcmp(header + 257, "ustar", 6) == 0;
        const std::string prefix = posix ? field(header + 345, 155) : std::string();
        if (!prefix.empty())
            name = prefix + "/" + name;
        if (!long_name.empty()) {
            name = long_name;
            long_name.clear();
        }
        const unsigned long long size = std::strtoull(field(header + 124, 12).c_str(), nullptr, 8);
        const char type = header[156];
        const unsigned long long padded = (size + 511) / 512 * 512;
        std::string data(static_cast<std::size_t>(padded), '\0');
        if (padded && !read_exact(in, data.data(), static_cast<unsigned>(padded))) {
            code = fail("archive cut short", name);
            break;
        }
        data.resize(static_cast<std::size_t>(size));
        if (type == 'L') {  // GNU long name of the next entry
            long_name = field(data.data(), data.size());
            continue;
        }
        if (type == 'x' || type == 'g')
            continue;  // pax attributes: nothing the install needs
        std::vector<std::string> parts;
        if (!safe_parts(name, parts)) {
            code = fail("refusing a name outside the folder", name);
            continue;
        }
        if (type != '0' && type != '\0' && type != '5') {
            code = fail("refusing an entry that is neither file nor folder", name);
            continue;
        }
        std::wstring path = folder;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            path += L"\\" + wide(parts[i]);
            if (i + 1 < parts.size() || type == '5')
                CreateDirectoryW(path.c_str(), nullptr);
        }
        if (type == '5')
            continue;
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        const bool ok = file != INVALID_HANDLE_VALUE &&
                        (data.empty() ||
                         WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) &&
                        written == data.size();
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        if (!ok)
            code = fail("cannot write the file", name);
    }
    gzclose(in);
    return code;
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!args || count != 5 || std::wstring(args[1]) != L"-xzf" || std::wstring(args[3]) != L"-C") {
        std::fputs("usage: tar -xzf <archive> -C <folder>\n", stderr);
        return 2;
    }
    const int code = extract(args[2], args[4]);
    LocalFree(args);
    return code;
}
