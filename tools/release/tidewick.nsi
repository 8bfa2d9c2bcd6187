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
; A running Tidewick holds its executable; the installer waits up to a minute for it to end
; before it writes the new files. The uninstaller removes everything with /S, no questions.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
Name "Tidewick ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Tidewick"
ShowInstDetails show
ShowUninstDetails show

!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define UNKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tidewick"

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

Section "Tidewick"
  SetOutPath "$INSTDIR"
  Call WaitForOldProgram
  File "${SRCDIR}\tidewick.exe"
  File "${SRCDIR}\tidewick-cmd.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"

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

Section "Uninstall"
  Delete "$INSTDIR\tidewick.exe"
  Delete "$INSTDIR\tidewick-cmd.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNKEY}"
  ; The logon entry of the user who uninstalls; other users' entries point at nothing now.
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "Tidewick"
SectionEnd
