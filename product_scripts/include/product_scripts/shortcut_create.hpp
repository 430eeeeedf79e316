#pragma once
// The PowerShell command that writes one shortcut file through the Windows
// Script Host's shell object. Its four holes take, in order, the shortcut
// file, the target, the working folder and the description, each as a
// single-quoted literal (host::powershell::fill_template).
#include <string_view>

namespace product_scripts {

inline constexpr std::string_view kShortcutCreateScript =
    "$ws = New-Object -ComObject WScript.Shell; "
    "$sc = $ws.CreateShortcut(<<>>); "
    "$sc.TargetPath = <<>>; "
    "$sc.WorkingDirectory = <<>>; "
    "$sc.Description = <<>>; "
    "$sc.Save()";

}  // namespace product_scripts
