; The installer of the Windows release: Kestrana for the current user alone,
; without administrator rights, in the user's own programs folder. The
; program keeps its mappings in Kestrana.ini beside Kestrana.exe and writes
; that file when its window closes, so it must live in a folder that the user
; may write to: under Program Files every save would fail.
;
; makensis -DVERSION=1.1 -DPROGRAM=<Kestrana.exe> -DCONSOLE=<Kestrana.com>
;   -DOUTFILE=<setup.exe> Kestrana.nsi [-DICON=<program icon>]
; Kestrana.com, the console twin, goes beside Kestrana.exe: a prompt takes it
; for "Kestrana", and it waits for the program.
;
; Silent install and uninstall: Kestrana-<version>-setup.exe /S
; [/AUTOSTART | /NOAUTOSTART] [/D=<folder>], Uninstall.exe /S _?=<folder>.
; The page's "Start Kestrana when I sign in" is a value under the user's Run
; key that starts the installed Kestrana.exe. The box starts as the value
; is: ticked when it is there (an earlier install set it), so that an
; upgrade with the default clicks, or a silent one without an option, keeps
; the choice; /AUTOSTART ticks it and /NOAUTOSTART clears it. Every install
; then sets or removes the value as the box says. The uninstaller removes
; the program and its entries (that value too) and keeps Kestrana.ini, the
; user's mappings.
; A copy without its window that the install ends is started again after
; it when the start at sign-in is set, unless it ran in a console: that is
; the copy that the sign-in (or a shortcut) started, and the upgrade would
; otherwise leave nothing running until the next sign-in; the last page
; says so. A copy in a console is ended the same orderly way (as Ctrl+C)
; and named in the details, for its user to start again there.
; Started without _?=, an uninstaller copies itself to the temporary folder,
; starts the copy and ends at once with exit code 0, whatever the copy then
; does; with _?= it runs where it is and its exit code is the uninstall's.

Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
RequestExecutionLevel user

!ifndef VERSION | PROGRAM | CONSOLE | OUTFILE
  !error "VERSION, PROGRAM, CONSOLE and OUTFILE must be defined"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrana"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "Kestrana ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "Kestrana ${VERSION}"
; A reinstall goes where the last one went.
InstallDir "$LOCALAPPDATA\Programs\Kestrana"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=1033 "ProductName" "Kestrana"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "Kestrana ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" ""

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "nsDialogs.nsh"
!include "WinMessages.nsh"

!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
Var EndedWithoutWindow ; 1: a copy without its window and without a console was ended
Var FinishText         ; the last page's text
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\Kestrana.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Kestrana"
!define MUI_FINISHPAGE_TEXT "$FinishText"

!insertmacro MUI_PAGE_DIRECTORY
Page custom AutoStartPage AutoStartPageLeave
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!define MUI_UNCONFIRMPAGE_TEXT_TOP "Kestrana will be removed from the following folder. Your mappings, in Kestrana.ini, stay there. Click Uninstall to start the uninstallation."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; A running Kestrana.exe can be neither replaced nor removed, and it writes
; its mappings when its window closes. So a running copy is asked to close
; the way its close box does it, and given a few seconds; a copy without its
; window (Kestrana.exe --no-window) is asked to end through its hidden
; window, which it takes as Ctrl+C. If one still runs (a modal box of its own
; is open, or it does not end), the user is asked to close its window or to
; stop the copy without one, and a silent run gives up with exit code 2.
!define CLOSE_WAIT_TICKS 40 ; of 250 ms: 10 s

!macro RunningProgram un
  ; $0 = 1 while the Kestrana.exe of $INSTDIR runs, or its console twin,
  ; which ends right after the program: a running program's file cannot be
  ; opened for writing.
  Function ${un}ProgramRuns
    StrCpy $0 0
    ${If} ${FileExists} "$INSTDIR\Kestrana.exe"
      ClearErrors
      FileOpen $1 "$INSTDIR\Kestrana.exe" a
      ${If} ${Errors}
        StrCpy $0 1
      ${Else}
        FileClose $1
      ${EndIf}
    ${EndIf}
    ${If} ${FileExists} "$INSTDIR\Kestrana.com"
      ClearErrors
      FileOpen $1 "$INSTDIR\Kestrana.com" a
      ${If} ${Errors}
        StrCpy $0 1
      ${Else}
        FileClose $1
      ${EndIf}
    ${EndIf}
  FunctionEnd

  ; $0 = 1 when window $R0 belongs to a process started from
  ; $INSTDIR\Kestrana.exe: a Kestrana started from another folder is left
  ; alone.
  Function ${un}WindowOfProgram
    StrCpy $0 0
    System::Call 'user32::GetWindowThreadProcessId(p $R0, *i 0 r4)'
    ; PROCESS_QUERY_LIMITED_INFORMATION
    System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i $4) p .r5'
    ${If} $5 P<> 0
      System::Call 'kernel32::QueryFullProcessImageNameW(p $5, i 0, w .r6, *i ${NSIS_MAX_STRLEN}) i .r7'
      System::Call 'kernel32::CloseHandle(p $5)'
      ${If} $7 <> 0
      ${AndIf} $6 == "$INSTDIR\Kestrana.exe"
        StrCpy $0 1
      ${EndIf}
    ${EndIf}
  FunctionEnd

  ; A WM_CLOSE to every shown main window (of the program's window class, with
  ; no owner) of the program, as the close box sends it: the program saves
  ; its list and ends. A window that one of the program's modal boxes has
  ; disabled gets none, as its user could not close it either. A copy
  ; without its window gets a WM_CLOSE at the hidden window that hears the
  ; end of the session, and ends as on Ctrl+C.
  Function ${un}AskProgramToClose
    Push $R0
    StrCpy $R0 0
    ${Do}
      FindWindow $R0 "TKestranaForm" "" 0 $R0
      ${IfThen} $R0 = 0 ${|} ${ExitDo} ${|}
      System::Call 'user32::GetWindow(p $R0, i 4) p .r1' ; GW_OWNER
      System::Call 'user32::IsWindowVisible(p $R0) i .r2'
      System::Call 'user32::IsWindowEnabled(p $R0) i .r3'
      ${If} $1 P= 0
      ${AndIf} $2 <> 0
      ${AndIf} $3 <> 0
        Call ${un}WindowOfProgram
        ${If} $0 = 1
          DetailPrint "Asking Kestrana (process $4) to close"
          System::Call 'user32::PostMessageW(p $R0, i ${WM_CLOSE}, p 0, p 0)'
        ${EndIf}
      ${EndIf}
    ${Loop}
    StrCpy $R0 0
    ${Do}
      FindWindow $R0 "KestranaNoWindowEnd" "" 0 $R0
      ${IfThen} $R0 = 0 ${|} ${ExitDo} ${|}
      Call ${un}WindowOfProgram
      ${If} $0 = 1
        ; a process with a console lets another one join it
        System::Call 'kernel32::AttachConsole(i $4) i .r1'
        ${If} $1 <> 0
          System::Call 'kernel32::FreeConsole()'
          DetailPrint "Asking Kestrana without its window in a console (process $4) to end, as Ctrl+C there would; start it again in its console after the install"
        ${Else}
          DetailPrint "Asking Kestrana without its window (process $4) to end"
          StrCpy $EndedWithoutWindow 1
        ${EndIf}
        System::Call 'user32::PostMessageW(p $R0, i ${WM_CLOSE}, p 0, p 0)'
      ${EndIf}
    ${Loop}
    Pop $R0
  FunctionEnd

  ; $0 = 1 while a copy of the program runs without its window.
  Function ${un}CopyWithoutWindowRuns
    Push $R0
    StrCpy $R0 0
    StrCpy $0 0
    ${Do}
      FindWindow $R0 "KestranaNoWindowEnd" "" 0 $R0
      ${IfThen} $R0 = 0 ${|} ${ExitDo} ${|}
      Call ${un}WindowOfProgram
      ${IfThen} $0 = 1 ${|} ${ExitDo} ${|}
    ${Loop}
    Pop $R0
  FunctionEnd

  Function ${un}CloseProgram
    Call ${un}ProgramRuns
    ${If} $0 = 0
      Return
    ${EndIf}
    ask:
    Call ${un}AskProgramToClose
    StrCpy $2 0
    ${Do}
      Sleep 250
      IntOp $2 $2 + 1
      Call ${un}ProgramRuns
      ${IfThen} $0 = 0 ${|} ${ExitDo} ${|}
    ${LoopUntil} $2 >= ${CLOSE_WAIT_TICKS}
    ${If} $0 = 1
      Call ${un}CopyWithoutWindowRuns
      ${If} $0 = 1
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
          "Kestrana is running without its window from $INSTDIR and did not stop.$\r$\n$\r$\nStop it (Ctrl+C in its console, or end Kestrana.exe in Task Manager), then choose Retry." \
          /SD IDCANCEL IDRETRY ask
      ${Else}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
          "Kestrana is running from $INSTDIR and did not close.$\r$\n$\r$\nClose its window (that saves your mappings), then choose Retry." \
          /SD IDCANCEL IDRETRY ask
      ${EndIf}
      SetErrorLevel 2
      Abort "Kestrana is running from $INSTDIR."
    ${EndIf}
  FunctionEnd
!macroend
!insertmacro RunningProgram ""
!insertmacro RunningProgram "un."

Var AutoStart    ; 1: Kestrana starts when the user signs in
Var AutoStartBox ; the page's check box

Function .onInit
  SetShellVarContext current
  StrCpy $EndedWithoutWindow 0
  StrCpy $FinishText "$(MUI_TEXT_FINISH_INFO_TEXT)"
  ; as the installed program has it
  StrCpy $AutoStart 0
  ReadRegStr $0 HKCU "${RUN_KEY}" "Kestrana"
  ${IfThen} $0 != "" ${|} StrCpy $AutoStart 1 ${|}
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AUTOSTART" $1
  ${IfNot} ${Errors}
    StrCpy $AutoStart 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/NOAUTOSTART" $1
  ${IfNot} ${Errors}
    StrCpy $AutoStart 0
  ${EndIf}
FunctionEnd

Function AutoStartPage
  !insertmacro MUI_HEADER_TEXT "Start at sign-in" "Choose whether Kestrana starts by itself."
  nsDialogs::Create 1018
  Pop $0
  ${IfThen} $0 == error ${|} Abort ${|}
  ${NSD_CreateLabel} 0 0 100% 24u "Kestrana can start, with its window, each time you sign in to Windows; its enabled mappings then forward at once."
  Pop $0
  ${NSD_CreateCheckbox} 0 30u 100% 12u "&Start Kestrana when I sign in"
  Pop $AutoStartBox
  ${If} $AutoStart = 1
    ${NSD_Check} $AutoStartBox
  ${EndIf}
  ; The leave function runs on Next alone: the choice is taken at every
  ; click, so that Back and Next again show the box as it was left.
  ${NSD_OnClick} $AutoStartBox AutoStartClicked
  nsDialogs::Show
FunctionEnd

Function AutoStartClicked
  Pop $0 ; the box
  Call AutoStartPageLeave
FunctionEnd

Function AutoStartPageLeave
  ${NSD_GetState} $AutoStartBox $0
  ${If} $0 = ${BST_CHECKED}
    StrCpy $AutoStart 1
  ${Else}
    StrCpy $AutoStart 0
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext current
  ; _?=<folder>\ gives the folder with its backslash: without it, it names
  ; the folder as $EXEDIR and the running program's path do.
  StrCpy $0 $INSTDIR "" -1
  ${IfThen} $0 == "\" ${|} StrCpy $INSTDIR $INSTDIR -1 ${|}
  ${un.GetParameters} $0
  ClearErrors
  ${un.GetOptions} $0 "/REMOVE" $1
  ${IfNot} ${Errors}
    Call un.DeleteUninstaller
    Delete /REBOOTOK $EXEPATH
    Quit
  ${EndIf}
FunctionEnd

Section "Kestrana"
  Call CloseProgram
  SetOutPath "$INSTDIR"
  File "/oname=Kestrana.exe" "${PROGRAM}"
  File "/oname=Kestrana.com" "${CONSOLE}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortCut "$SMPROGRAMS\Kestrana.lnk" "$INSTDIR\Kestrana.exe" "" "$INSTDIR\Kestrana.exe" 0 \
    SW_SHOWNORMAL "" "Forwards TCP connections"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Kestrana"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Kestrana.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  ; Run where it is, so that the caller waits for it and gets its exit code.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ${If} $AutoStart = 1
    WriteRegStr HKCU "${RUN_KEY}" "Kestrana" '"$INSTDIR\Kestrana.exe"'
  ${Else}
    DeleteRegValue HKCU "${RUN_KEY}" "Kestrana"
  ${EndIf}

  ${If} $EndedWithoutWindow = 1
  ${AndIf} $AutoStart = 1
    Exec '"$INSTDIR\Kestrana.exe" --no-window'
    DetailPrint "Started Kestrana without its window again"
    StrCpy $FinishText "$(^NameDA) has been installed on your computer.$\r$\n$\r$\nKestrana without its window, which Setup ended to replace it, has been started again, as at sign-in.$\r$\n$\r$\nClick Finish to close Setup."
  ${EndIf}
SectionEnd

; Run with _?=, the uninstaller is the running $INSTDIR\Uninstall.exe, which
; cannot delete its own file: a copy of it in the temporary folder, started
; with /REMOVE, deletes the file (and the folder, if empty) as soon as this
; one has ended, and stays there as the copy that an uninstaller started
; without _?= leaves. Run from such a copy, the uninstaller deletes the file
; itself, once the original that started it has ended.
Function un.RemoveUninstaller
  ${If} $EXEDIR == $INSTDIR
    GetTempFileName $0
    CopyFiles /SILENT "$EXEPATH" $0
    Exec '"$0" /S /REMOVE _?=$INSTDIR'
  ${Else}
    Call un.DeleteUninstaller
  ${EndIf}
FunctionEnd

Function un.DeleteUninstaller
  StrCpy $1 0
  ${Do}
    Delete "$INSTDIR\Uninstall.exe"
    ${IfNotThen} ${FileExists} "$INSTDIR\Uninstall.exe" ${|} ${ExitDo} ${|}
    IntOp $1 $1 + 1
    Sleep 250
  ${LoopUntil} $1 >= 120 ; 30 s
  ; Not recursive: the folder stays as long as Kestrana.ini is in it.
  RMDir "$INSTDIR"
FunctionEnd

Section "Uninstall"
  Call un.CloseProgram
  Delete "$SMPROGRAMS\Kestrana.lnk"
  Delete "$INSTDIR\Kestrana.exe"
  Delete "$INSTDIR\Kestrana.com"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegValue HKCU "${RUN_KEY}" "Kestrana"
  Call un.RemoveUninstaller
SectionEnd
