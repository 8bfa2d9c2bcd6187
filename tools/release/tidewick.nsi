; Tidewick's own installer (amd64, per machine). release.sh compiles it with /D defines:
;
;   VERSION   the release version, e.g. 0.1.8
;   SRCDIR    folder holding tidewick.exe and tidewick-cmd.exe
;   OUTFILE   installer to write
;
; Switches:
;   /S        silent: no window at all
;   /P        passive: no questions, only the progress page, closed when done
;   /R        when done, start Tidewick again (the updater asks for this, after it has ended)
;   /D=DIR    install folder (NSIS's own, last on the command line)
;
; What it installs: tidewick.exe, tidewick-cmd.exe and uninstall.exe, nothing else (the program
; loads no DLL but the system's own), and a Start menu shortcut for every user, into a folder that only administrators and the system can
; change: before anything is written there, tidewick-cmd.exe (run from the installer's own
; temporary folder) makes the folder if needed, checks every folder above it, and gives it a
; protected access list (Administrators and SYSTEM full control, Users read and execute). A
; folder that cannot be made so is refused, and nothing is installed. An update installs
; where the Uninstall entry says the program is.
;
; A running Tidewick holds its executable; the installer waits up to a minute for it to end
; before it writes the new files. The uninstaller removes the files, the shortcut, the Uninstall
; entry, the logon task that starts Tidewick with Windows, and the web view's data of the user
; who runs it; with /S, no questions.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
Name "Tidewick ${VERSION}"
OutFile "${OUTFILE}"
ShowInstDetails show
ShowUninstDetails show

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "WordFunc.nsh"

!define UNKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tidewick"

InstallDir "$PROGRAMFILES64\Tidewick"
; An update goes where the program is. A 64-bit installer reads the registry's 64-bit view,
; where the entry is written.
InstallDirRegKey HKLM "${UNKEY}" "InstallLocation"
; The logon task tidewick.exe registers when "start with Windows" is on.
!define TASK "Tidewick"

Var Passive
Var Restart

Page directory SkipWhenPassive
Page instfiles
UninstPage uninstConfirm un.SkipWhenSilent
UninstPage instfiles

Function .onInit
  SetShellVarContext all
  SetRegView 64
  StrCpy $Passive 0
  StrCpy $Restart 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/P" $1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
    SetAutoClose true
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/R" $1
  ${IfNot} ${Errors}
    StrCpy $Restart 1
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

; Waits until the old executable can be removed (the program that started us has ended).
Function WaitForOldProgram
  StrCpy $2 0
  ${Do}
    ClearErrors
    Delete "$INSTDIR\tidewick.exe"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
    ${If} $2 >= 120
      DetailPrint "Tidewick is still running; the update cannot replace it."
      Abort "Tidewick is still running."
    ${EndIf}
    Sleep 500
  ${Loop}
FunctionEnd

; Makes $INSTDIR a folder only administrators and the system can change, or stops the
; installation with the reason. tidewick-cmd.exe answers one JSON line: {"ok": …} or
; {"error": "reason"}.
Function SecureInstallFolder
  InitPluginsDir
  File "/oname=$PLUGINSDIR\tidewick-cmd.exe" "${SRCDIR}\tidewick-cmd.exe"
  ; The path inside a JSON string, inside a quoted argument: each backslash doubled for JSON
  ; (backslashes not before a quote pass through the command line as they are).
  ${WordReplace} "$INSTDIR" "\" "\\" "+" $0
  nsExec::ExecToStack '"$PLUGINSDIR\tidewick-cmd.exe" secure_install_folder "{\"path\": \"$0\"}"'
  Pop $1
  Pop $2
  Delete "$PLUGINSDIR\tidewick-cmd.exe"
  ${If} $1 == 0
    Return
  ${EndIf}
  ; The reason, out of its JSON string.
  StrCpy $3 $2 10
  ${If} $3 == '{"error":"'
    StrCpy $2 $2 "" 10
    ${WordFind} $2 '"}' "+1{" $2
    ${WordReplace} $2 '\"' '"' "+" $2
    ${WordReplace} $2 "\\" "\" "+" $2
  ${EndIf}
  DetailPrint "The folder cannot be used: $2"
  ${IfNot} ${Silent}
    MessageBox MB_ICONSTOP "Tidewick cannot be installed in $INSTDIR.$\r$\n$\r$\n$2$\r$\n$\r$\nTidewick runs with administrator rights, so only administrators may be able to change its folder and the folders above it. Choose another folder, for example $PROGRAMFILES64\Tidewick."
  ${EndIf}
  Abort "Tidewick cannot be installed in $INSTDIR."
FunctionEnd

Section "Tidewick"
  Call SecureInstallFolder
  SetOutPath "$INSTDIR"
  Call WaitForOldProgram
  File "${SRCDIR}\tidewick.exe"
  File "${SRCDIR}\tidewick-cmd.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\Tidewick.lnk" "$INSTDIR\tidewick.exe"

  WriteRegStr HKLM "${UNKEY}" "DisplayName" "Tidewick"
  WriteRegStr HKLM "${UNKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNKEY}" "Publisher" "Tidewick"
  WriteRegStr HKLM "${UNKEY}" "DisplayIcon" "$INSTDIR\tidewick.exe"
  WriteRegStr HKLM "${UNKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNKEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNKEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNKEY}" "EstimatedSize" "$0"

  ${If} $Restart == 1
    Exec '"$INSTDIR\tidewick.exe"'
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Function un.SkipWhenSilent
  ${If} ${Silent}
    Abort
  ${EndIf}
FunctionEnd

; Waits until tidewick.exe can be removed: a running Tidewick holds it (and its web view holds
; the data folder). Asks to quit it when there is a window; waits a minute when silent.
Function un.WaitForProgram
  StrCpy $2 0
  ${Do}
    ClearErrors
    Delete "$INSTDIR\tidewick.exe"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    ${If} ${Silent}
      IntOp $2 $2 + 1
      ${If} $2 >= 120
        Abort "Tidewick is still running."
      ${EndIf}
      Sleep 500
    ${Else}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Tidewick is running. Quit it from its tray icon (right-click, Quit), then choose Retry." IDRETRY retry
      Abort "Tidewick is still running."
      retry:
    ${EndIf}
  ${Loop}
FunctionEnd

Section "Uninstall"
  Call un.WaitForProgram
  ; The web view's data (cache, storage) of the user who uninstalls, removed by the program's
  ; own tool, which never follows a link out of it; Tidewick's folder in the local application
  ; data goes too when nothing else is left in it. Other users' data stays where it is.
  nsExec::ExecToStack '"$INSTDIR\tidewick-cmd.exe" remove_web_view_data'
  Pop $0
  Pop $1
  ${If} $0 != 0
    DetailPrint "The web view's data was not all removed: $1"
  ${EndIf}
  ; The updates Tidewick downloaded (ProgramData\Tidewick\updates), by the same tool, which
  ; enters those folders only when they are Tidewick's own.
  nsExec::ExecToStack '"$INSTDIR\tidewick-cmd.exe" remove_update_downloads'
  Pop $0
  Pop $1
  ${If} $0 != 0
    DetailPrint "The downloaded updates were not removed: $1"
  ${EndIf}
  Delete "$INSTDIR\tidewick-cmd.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Tidewick.lnk"
  DeleteRegKey HKLM "${UNKEY}"
  ; The logon task, whichever user turned start with Windows on: the program it starts is gone.
  nsExec::ExecToStack '"$SYSDIR\schtasks.exe" /Delete /TN "${TASK}" /F'
  Pop $0
  Pop $1
  ; The logon value older versions kept under the Run key of the user who uninstalls.
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "Tidewick"
SectionEnd
