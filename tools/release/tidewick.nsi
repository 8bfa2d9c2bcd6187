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
;   /HANDOFF=N  the decimal value of an event handle this installer inherited from the
;             Tidewick that started it (unnamed, so nobody else can reach it by name): set once
;             the installer has read its arguments and opened its log, to tell that Tidewick it
;             has taken over and may quit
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
; before it writes the new files. It first moves the installed files aside (name.old), so that a
; file another program holds stops the update before anything has changed; when the wait, a
; move or a write fails, the moved files are put back and, for an update (/R), the installed
; Tidewick is started again: a failed update never leaves the user without Tidewick. Each step
; and the reason of a failure go to install.log in the install folder (the last installation's;
; only administrators can change that folder). The uninstaller removes the files, the shortcut, the Uninstall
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
Var ReadyEvent
; The log's file handle, empty while it is not open.
Var Log
; 1 once $INSTDIR is known to be a folder only administrators can change.
Var Secured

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
  StrCpy $Log ""
  StrCpy $Secured 0
  StrCpy $ReadyEvent ""
  ClearErrors
  ; (Not named /R… or /P…: the options above match any switch they begin.)
  ${GetOptions} $0 "/HANDOFF=" $1
  ${IfNot} ${Errors}
    StrCpy $ReadyEvent $1
  ${EndIf}
  ; An update started by Tidewick: its folder is the one the Uninstall entry (HKLM) names and
  ; that Tidewick runs from, so the log opens there now; then the running Tidewick is told that
  ; this installer has taken over, and quits.
  ${If} $ReadyEvent != ""
    Call OpenLog
    Push "Tidewick ${VERSION} installer started to update $INSTDIR"
    Call LogLine
    System::Call 'kernel32::SetEvent(p $ReadyEvent)'
    System::Call 'kernel32::CloseHandle(p $ReadyEvent)'
  ${EndIf}
FunctionEnd

Function OpenLog
  ${If} $Log == ""
    ClearErrors
    FileOpen $Log "$INSTDIR\install.log" w
    ${If} ${Errors}
      StrCpy $Log ""
    ${EndIf}
  ${EndIf}
FunctionEnd

; Writes the text on the stack to the log, when it is open, after the local time, and shows it.
Function LogLine
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  Push $R7
  DetailPrint "$R0"
  ${If} $Log != ""
    ${GetTime} "" "L" $R1 $R2 $R3 $R4 $R5 $R6 $R7
    FileWrite $Log "$R3-$R2-$R1 $R5:$R6:$R7 $R0$\r$\n"
  ${EndIf}
  Pop $R7
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

; The installation cannot go on: the reason on the stack goes to the log; an update (/R)
; starts the installed Tidewick again, from a folder known to be secured, and the installer
; stops with status 2.
Function Fail
  Exch $R0
  ${If} $Secured == 1
    Call OpenLog
  ${EndIf}
  Push "failed: $R0"
  Call LogLine
  ${If} $Restart == 1
  ${AndIf} $Secured == 1
  ${AndIf} ${FileExists} "$INSTDIR\tidewick.exe"
    Push "starting the installed Tidewick again"
    Call LogLine
    Exec '"$INSTDIR\tidewick.exe"'
  ${EndIf}
  ${If} $Log != ""
    FileClose $Log
    StrCpy $Log ""
  ${EndIf}
  SetErrorLevel 2
  ${If} ${Silent}
  ${OrIf} $Passive == 1
    Quit
  ${EndIf}
  MessageBox MB_ICONSTOP "Tidewick could not be installed.$\r$\n$\r$\n$R0"
  Abort "$R0"
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

; Waits until the old executable can be written to: a running program's executable cannot be
; opened for writing (nor removed), the installed file is left as it is. Fails after a minute.
Function WaitForOldProgram
  ${IfNot} ${FileExists} "$INSTDIR\tidewick.exe"
    Return
  ${EndIf}
  StrCpy $2 0
  ${Do}
    ClearErrors
    FileOpen $3 "$INSTDIR\tidewick.exe" a
    ${IfNot} ${Errors}
      FileClose $3
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
    ${If} $2 >= 120
      Push "Tidewick is still running after a minute (or another program holds $INSTDIR\tidewick.exe); the update cannot replace it"
      Call Fail
    ${EndIf}
    Sleep 500
  ${Loop}
  Push "the old program has ended"
  Call LogLine
FunctionEnd

; The installed files, moved aside and put back.
!macro MoveAside NAME
  ${If} $R8 == ""
  ${AndIf} ${FileExists} "$INSTDIR\${NAME}"
    ClearErrors
    Rename "$INSTDIR\${NAME}" "$INSTDIR\${NAME}.old"
    ${If} ${Errors}
      StrCpy $R8 "$INSTDIR\${NAME} cannot be replaced: another program has it open"
    ${EndIf}
  ${EndIf}
!macroend
!macro PutBack NAME
  ${If} ${FileExists} "$INSTDIR\${NAME}.old"
    Delete "$INSTDIR\${NAME}"
    Rename "$INSTDIR\${NAME}.old" "$INSTDIR\${NAME}"
  ${EndIf}
!macroend
!macro WriteNew NAME
  ${If} $R8 == ""
    ClearErrors
    File "${SRCDIR}\${NAME}"
    ${If} ${Errors}
      StrCpy $R8 "$INSTDIR\${NAME} cannot be written"
    ${EndIf}
  ${EndIf}
!macroend

; Replaces the program's files, all or none: on a failure the old ones are back in place and
; the installation fails with the reason.
Function ReplaceFiles
  ; Left by an earlier installation that stopped half-way: not the files to put back now.
  Delete "$INSTDIR\tidewick.exe.old"
  Delete "$INSTDIR\tidewick-cmd.exe.old"
  Delete "$INSTDIR\uninstall.exe.old"
  StrCpy $R8 ""
  !insertmacro MoveAside "tidewick.exe"
  !insertmacro MoveAside "tidewick-cmd.exe"
  !insertmacro MoveAside "uninstall.exe"
  SetOverwrite try
  !insertmacro WriteNew "tidewick.exe"
  !insertmacro WriteNew "tidewick-cmd.exe"
  SetOverwrite on
  ${If} $R8 == ""
    ClearErrors
    WriteUninstaller "$INSTDIR\uninstall.exe"
    ${If} ${Errors}
      StrCpy $R8 "$INSTDIR\uninstall.exe cannot be written"
    ${EndIf}
  ${EndIf}
  ${If} $R8 != ""
    !insertmacro PutBack "tidewick.exe"
    !insertmacro PutBack "tidewick-cmd.exe"
    !insertmacro PutBack "uninstall.exe"
    Push $R8
    Call Fail
  ${EndIf}
  Delete "$INSTDIR\tidewick.exe.old"
  Delete "$INSTDIR\tidewick-cmd.exe.old"
  Delete "$INSTDIR\uninstall.exe.old"
  Push "the program's files are replaced"
  Call LogLine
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
  ${If} $Log != ""
    Push "failed: the folder cannot be used: $2"
    Call LogLine
    FileClose $Log
    StrCpy $Log ""
  ${EndIf}
  ${IfNot} ${Silent}
    MessageBox MB_ICONSTOP "Tidewick cannot be installed in $INSTDIR.$\r$\n$\r$\n$2$\r$\n$\r$\nTidewick runs with administrator rights, so only administrators may be able to change its folder and the folders above it. Choose another folder, for example $PROGRAMFILES64\Tidewick."
  ${EndIf}
  Abort "Tidewick cannot be installed in $INSTDIR."
FunctionEnd

Section "Tidewick"
  Call SecureInstallFolder
  StrCpy $Secured 1
  SetOutPath "$INSTDIR"
  Call OpenLog
  Push "installing Tidewick ${VERSION} in $INSTDIR"
  Call LogLine
  Call WaitForOldProgram
  Call ReplaceFiles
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

  Push "installed"
  Call LogLine
  ${If} $Restart == 1
    Exec '"$INSTDIR\tidewick.exe"'
  ${EndIf}
  ${If} $Log != ""
    FileClose $Log
    StrCpy $Log ""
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
  Delete "$INSTDIR\install.log"
  Delete "$INSTDIR\tidewick.exe.old"
  Delete "$INSTDIR\tidewick-cmd.exe.old"
  Delete "$INSTDIR\uninstall.exe.old"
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
