// Shortcut files as WScript.Shell makes them: real shell links, written and
// read through IShellLinkW and IPersistFile.
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <stdexcept>
#include <string>

#include "host/wide.hpp"
#include "standins/shortcut_file.hpp"

namespace standins::powershell {
namespace {

// COM on this thread for the lifetime of one call.
class ComScope {
  public:
    ComScope() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        // A repeated initialization also reports success and needs its own CoUninitialize; a
        // failed one must not be balanced, or it would undo someone else's.
        if (SUCCEEDED(result_))
            ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

  private:
    HRESULT result_;
};

// Owns one COM reference and releases it on destruction. Copying is barred, since two owners would
// release the same reference twice.
template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ~ComPtr() {
        if (p_)
            p_->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    // Hand this out only while the pointer is empty: a reference already held would be overwritten
    // without a release.
    T** out() { return &p_; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

  private:
    T* p_ = nullptr;
};

[[noreturn]] void fail(const char* what, HRESULT hr) {
    // The text takes ten characters, such as 0x80004005, plus the terminator.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    throw std::runtime_error(std::string(what) + " failed (HRESULT " + code + ")");
}

void check(HRESULT hr, const char* what) {
    if (FAILED(hr))
        fail(what, hr);
}

}  // namespace

// Any failure gives an empty target, which the shortcut removal takes as a reason to keep the
// file.
std::string shortcut_target(const std::string& lnk) {
    // Declared first so that it is destroyed last: the interface pointers must be released before
    // COM is shut down.
    ComScope com;
    ComPtr<IShellLinkW> link;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(link.out()))))
        return {};
    ComPtr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.out()))))
        return {};
    if (FAILED(file->Load(host::win32::widen(lnk).c_str(), STGM_READ)))
        return {};
    std::wstring target(32768, L'\0');
    // SLGP_RAWPATH: the target as stored, not resolved against this machine.
    if (FAILED(link->GetPath(target.data(), static_cast<int>(target.size()), nullptr, SLGP_RAWPATH)))
        return {};
    // The buffer still has its full length after the call, so it is cut at the first terminator.
    target.resize(target.find(L'\0'));
    return host::win32::narrow(target);
}

// Unlike shortcut_target, this throws on any failed step, naming the call and its HRESULT;
// create_shortcut turns that into its error message.
void save_shortcut(const std::string& lnk, const ShortcutFields& fields) {
    ComScope com;
    ComPtr<IShellLinkW> link;
    check(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                             reinterpret_cast<void**>(link.out())),
          "CoCreateInstance(ShellLink)");
    check(link->SetPath(host::win32::widen(fields.target_path).c_str()), "IShellLinkW::SetPath");
    check(link->SetWorkingDirectory(host::win32::widen(fields.working_directory).c_str()),
          "IShellLinkW::SetWorkingDirectory");
    check(link->SetDescription(host::win32::widen(fields.description).c_str()),
          "IShellLinkW::SetDescription");
    ComPtr<IPersistFile> file;
    check(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.out())),
          "IShellLinkW::QueryInterface(IPersistFile)");
    // The setters above change only the object in memory. Nothing reaches the disk before this
    // call, so a failed setter writes no file.
    check(file->Save(host::win32::widen(lnk).c_str(), TRUE), "IPersistFile::Save");
}

}  // namespace standins::powershell
