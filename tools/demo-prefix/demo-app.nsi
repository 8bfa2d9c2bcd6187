; Demo program installer, one script for every NSIS-installed demo program. build-demo-prefix.sh
; compiles it once per program with /D defines:
;
;   NAME PUBLISHER VERSION   DisplayName, Publisher, DisplayVersion
;   KEY                      name of the Uninstall subkey
;   DIRNAME                  install folder name
;   SCOPE                    machine (HKLM, Program Files) or user (HKCU, %LOCALAPPDATA%\Programs)
;   VIEW                     64 or 32 (32: SetRegView 32, so the entry lands under WOW6432Node,
;                            and the files in Program Files (x86))
;   PAYLOAD                  folder whose files are installed
;   OUTFILE                  installer to write
; optional:
;   QUIET                    also write QuietUninstallString ("...\uninstall.exe" /S)
;   SIZE                     EstimatedSize in KiB
;   INSTALLDATE              InstallDate (yyyymmdd)
;   NOLOCATION               leave InstallLocation out
;   UNQUOTED                 write UninstallString without quotes around the path
;   INNO                     no NSIS uninstaller: the payload brings unins000.exe and its ini, and
;                            UninstallString names "...\unins000.exe" (Inno-style)
;   LOGDIR                   folder created for the Inno-style uninstaller's log
;   LEAVES                   behaves like many real programs: the install also writes an install
;                            log, a folder under the user's AppData and one under ProgramData
;                            (both named NAME), a Start-menu folder NAME with a shortcut into the
;                            install folder, HKLM\Software\PUBLISHER\NAME and HKCU\Software\NAME;
;                            the uninstaller removes only the installed files, its own entry and
;                            the (then dead) shortcut's target, and leaves all of that behind
;
; The installer runs with /S. The uninstaller written by WriteUninstaller removes the files and
; the Uninstall key when run with /S (it re-launches itself from %TEMP% first, as NSIS does).

Unicode true
Target amd64-unicode
SetCompressor zlib
SilentInstall silent
SilentUnInstall silent
ShowInstDetails nevershow
Name "${NAME}"
OutFile "${OUTFILE}"

!define UNKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${KEY}"

!if "${SCOPE}" == "user"
  RequestExecutionLevel user
  InstallDir "$LOCALAPPDATA\Programs\${DIRNAME}"
!else if "${VIEW}" == "32"
  RequestExecutionLevel admin
  InstallDir "$PROGRAMFILES32\${DIRNAME}"
!else
  RequestExecutionLevel admin
  InstallDir "$PROGRAMFILES64\${DIRNAME}"
!endif

!macro ChooseContext
  !if "${SCOPE}" == "user"
    SetShellVarContext current
  !else
    SetShellVarContext all
  !endif
  SetRegView ${VIEW}
!macroend

Function .onInit
  !insertmacro ChooseContext
!if "${SCOPE}" != "user"
!if "${VIEW}" == "32"
  ; The amd64 stub resolves $PROGRAMFILES32 to the 64-bit folder; the environment knows better.
  ReadEnvStr $0 "ProgramFiles(x86)"
  StrCmp $0 "" +2
  StrCpy $INSTDIR "$0\${DIRNAME}"
!endif
!endif
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File /r "${PAYLOAD}/*"
!ifdef LOGDIR
  CreateDirectory "${LOGDIR}"
!endif
!ifdef LEAVES
  FileOpen $0 "$INSTDIR\install.log" w
  FileWrite $0 "installed ${NAME} ${VERSION}$\r$\n"
  FileClose $0
  SetShellVarContext current
  CreateDirectory "$APPDATA\${NAME}"
  FileOpen $0 "$APPDATA\${NAME}\settings.ini" w
  FileWrite $0 "[view]$\r$\nzoom=100$\r$\n"
  FileClose $0
  SetShellVarContext all
  CreateDirectory "$APPDATA\${NAME}"
  FileOpen $0 "$APPDATA\${NAME}\cache.dat" w
  FileWrite $0 "${NAME} cache$\r$\n"
  FileClose $0
  CreateDirectory "$SMPROGRAMS\${NAME}"
  CreateShortcut "$SMPROGRAMS\${NAME}\${NAME}.lnk" "$INSTDIR\readme.txt"
  !insertmacro ChooseContext
  WriteRegStr HKLM "Software\${PUBLISHER}\${NAME}" "" ""
  WriteRegStr HKLM "Software\${PUBLISHER}\${NAME}" "Theme" "dark"
  WriteRegStr HKCU "Software\${NAME}" "LastFolder" "$DOCUMENTS"
!endif

  WriteRegStr SHCTX "${UNKEY}" "DisplayName" "${NAME}"
  WriteRegStr SHCTX "${UNKEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNKEY}" "DisplayVersion" "${VERSION}"
!ifndef NOLOCATION
  WriteRegStr SHCTX "${UNKEY}" "InstallLocation" "$INSTDIR"
!endif
!ifdef INSTALLDATE
  WriteRegStr SHCTX "${UNKEY}" "InstallDate" "${INSTALLDATE}"
!endif
!ifdef SIZE
  WriteRegDWORD SHCTX "${UNKEY}" "EstimatedSize" ${SIZE}
!endif
  WriteRegDWORD SHCTX "${UNKEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNKEY}" "NoRepair" 1

!ifdef INNO
  WriteRegStr SHCTX "${UNKEY}" "UninstallString" '"$INSTDIR\unins000.exe"'
!else
  WriteUninstaller "$INSTDIR\uninstall.exe"
  !ifdef UNQUOTED
    WriteRegStr SHCTX "${UNKEY}" "UninstallString" '$INSTDIR\uninstall.exe'
  !else
    WriteRegStr SHCTX "${UNKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  !endif
  !ifdef QUIET
    WriteRegStr SHCTX "${UNKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  !endif
!endif
SectionEnd

!ifndef INNO
Function un.onInit
  !insertmacro ChooseContext
FunctionEnd

Section "Uninstall"
!ifdef LEAVES
  ; Only what it installed; RMDir without /r keeps the folder, which still holds the log.
  Delete "$INSTDIR\readme.txt"
  Delete "$INSTDIR\app.dat"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
!else
  RMDir /r "$INSTDIR"
!endif
  DeleteRegKey SHCTX "${UNKEY}"
SectionEnd
!endif
