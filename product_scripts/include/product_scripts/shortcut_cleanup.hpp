#pragma once
// The shortcut-removal script. It takes all its input from three environment
// variables (no path is ever written into the script text):
//   TOVRANE_INSTALL_DIR  the install folder whose shortcuts go
//   TOVRANE_LNKS         Desktop shortcut files, separated by "|"
//   TOVRANE_DIRS         Start-menu folders of the suite, separated by "|"
// It deletes each shortcut whose target lies inside the install folder
// (compared without regard to case, after the folder with one backslash
// appended), then each of the Start-menu folders left empty, and writes one
// "removed|<path>", "kept|<shortcut>|<target>" or "kept|<folder>" line per
// item. An empty install folder matches nothing. The host layer's
// `powershell` stand-in recognises exactly this text.
#include <string_view>

namespace product_scripts {

inline constexpr std::string_view kShortcutCleanupScript =
    R"ps($sh = New-Object -ComObject WScript.Shell
$dir = ([string]$env:TOVRANE_INSTALL_DIR).TrimEnd('\')
$root = $dir + '\'
function Test-TovraneShortcut($lnk) {
    $t = ''
    try { $t = [string]$sh.CreateShortcut($lnk).TargetPath } catch { $t = '' }
    if ($dir -ne '' -and $t -ne '' -and $t.StartsWith($root, [StringComparison]::OrdinalIgnoreCase)) {
        Remove-Item -LiteralPath $lnk -Force -ErrorAction SilentlyContinue
        Write-Output ('removed|' + $lnk)
    } else {
        Write-Output ('kept|' + $lnk + '|' + $t)
    }
}
foreach ($lnk in ([string]$env:TOVRANE_LNKS -split '\|')) {
    if ($lnk -eq '' -or -not (Test-Path -LiteralPath $lnk)) { continue }
    Test-TovraneShortcut $lnk
}
foreach ($d in ([string]$env:TOVRANE_DIRS -split '\|')) {
    if ($d -eq '' -or -not (Test-Path -LiteralPath $d)) { continue }
    Get-ChildItem -LiteralPath $d -Filter *.lnk -ErrorAction SilentlyContinue | ForEach-Object { Test-TovraneShortcut $_.FullName }
    if (-not (Get-ChildItem -LiteralPath $d -Force)) {
        Remove-Item -LiteralPath $d -Force -ErrorAction SilentlyContinue
        Write-Output ('removed|' + $d)
    } else {
        Write-Output ('kept|' + $d)
    }
}
)ps";

}  // namespace product_scripts
