# shellcheck shell=bash
# Sourced by the scripts that run our Windows programs under Wine (on a
# virtual X display): wine_prefix DIR makes a fresh 64-bit Wine prefix in
# DIR/prefix and exports what the Wine commands after it need.
wine_prefix() {
  export WINEPREFIX=$1/prefix WINEARCH=win64 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"  # no Mono or Gecko installers; no debugger on a crash
  export LC_ALL=C.UTF-8  # Wine reads file names as UTF-8
  wineboot -i >/dev/null 2>&1
  # Wine's own fonts (MS Sans Serif, Tahoma, Marlett for the caption buttons):
  # Debian's Wine does not find them where fonts-wine puts them.
  cp /usr/share/wine/fonts/*.fon /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
  # No window manager runs on the virtual display: unmanaged windows spare each
  # closing window Wine's two-second wait for one.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
}

# A Linux path as Wine's Z: drive shows it.
windows_path() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }
