; The installer of the Windows release: Kestrana for the current user alone,
; without administrator rights, in the user's own programs folder. The
; program keeps its mappings in Kestrana.ini beside Kestrana.exe and writes
; that file when its window closes, so it must live in a folder that the user
; may write to: under Program Files every save would fail.
;
; makensis -DVERSION=1.1 -DPROGRAM=<Kestrana.exe> -DOUTFILE=<setup.exe> Kestrana.nsi
;   [-DICON=<program icon>]
;
; Silent install and uninstall: Kestrana-<version>-setup.exe /S [/D=<folder>],
; Uninstall.exe /S. The uninstaller removes the program and its entries and
; keeps Kestrana.ini, the user's mappings.

Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
RequestExecutionLevel user

!ifndef VERSION | PROGRAM | OUTFILE
  !error "VERSION, PROGRAM and OUTFILE must be defined"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrana"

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

!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\Kestrana.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Kestrana"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!define MUI_UNCONFIRMPAGE_TEXT_TOP "Kestrana will be removed from the following folder. Your mappings, in Kestrana.ini, stay there. Click Uninstall to start the uninstallation."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; A running Kestrana.exe can be neither replaced nor removed, and it writes
; its mappings when its window closes; so the user closes it first. A silent
; run cannot ask and gives up (exit code 2).
!macro WaitUntilClosed un
  Function ${un}WaitUntilClosed
    retry:
    ${If} ${FileExists} "$INSTDIR\Kestrana.exe"
      ClearErrors
      FileOpen $0 "$INSTDIR\Kestrana.exe" a
      ${If} ${Errors}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
          "Kestrana is running from $INSTDIR.$\r$\n$\r$\nClose its window (that saves your mappings), then choose Retry." \
          /SD IDCANCEL IDRETRY retry
        Abort "Kestrana is running from $INSTDIR."
      ${EndIf}
      FileClose $0
    ${EndIf}
  FunctionEnd
!macroend
!insertmacro WaitUntilClosed ""
!insertmacro WaitUntilClosed "un."

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Kestrana"
  Call WaitUntilClosed
  SetOutPath "$INSTDIR"
  File "/oname=Kestrana.exe" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortCut "$SMPROGRAMS\Kestrana.lnk" "$INSTDIR\Kestrana.exe" "" "$INSTDIR\Kestrana.exe" 0 \
    SW_SHOWNORMAL "" "Forwards TCP connections"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Kestrana"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Kestrana.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  Call un.WaitUntilClosed
  Delete "$SMPROGRAMS\Kestrana.lnk"
  Delete "$INSTDIR\Kestrana.exe"
  Delete "$INSTDIR\Uninstall.exe"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; Not recursive: the folder stays as long as Kestrana.ini is in it.
  RMDir "$INSTDIR"
SectionEnd
