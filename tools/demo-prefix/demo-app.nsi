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
  RMDir /r "$INSTDIR"
  DeleteRegKey SHCTX "${UNKEY}"
SectionEnd
!endif
