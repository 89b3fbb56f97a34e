; Per-user installer of Quenfold for Windows x64: no administrator rights,
; the program under the user's local programs folder, a Start-menu shortcut
; and an entry in the user's list of installed programs. The uninstaller
; removes those and the HKCU URL-scheme keys the program writes at every
; start; the web engine's data folder goes only when the user asks for it
; (the component "Sign-in data, cookies and cache", or /REMOVEDATA when silent).
;
; Built by packaging/windows/make_installer.cmake, which defines VERSION,
; VERSION_QUAD, APP_ID, PRODUCT, SCHEME, PUBLISHER, HOMEPAGE, ICON, STAGE
; (the staged install tree) and OUTFILE.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define SCHEME_KEY "Software\Classes\${SCHEME}"
; The named mutex a running first instance holds.
!define INSTANCE_MUTEX "${APP_ID}-sim"
!define SYNCHRONIZE 0x00100000

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\quenfold.exe"
; The description goes under the list, which then has the page's whole width
; for the options' names.
!define MUI_COMPONENTSPAGE_SMALLDESC

; Every page of the Modern UI has the caption " ", which the installer adds
; to the window title; each page's show function sets the title without it.
!macro PAGE un page
  !define MUI_PAGE_CUSTOMFUNCTION_SHOW ${un}show_title
  !insertmacro MUI_${page}
!macroend
!insertmacro PAGE "" PAGE_WELCOME
!insertmacro PAGE "" PAGE_DIRECTORY
!insertmacro PAGE "" PAGE_INSTFILES
!insertmacro PAGE "" PAGE_FINISH

!insertmacro PAGE "un." UNPAGE_CONFIRM
!insertmacro PAGE "un." UNPAGE_COMPONENTS
!insertmacro PAGE "un." UNPAGE_INSTFILES

; The same for the title of a finished installation (the Modern UI's " ").
SubCaption 4 ": Completed"
UninstallSubCaption 2 ": Completed"

!insertmacro MUI_LANGUAGE "English"

Function show_title
  SendMessage $HWNDPARENT ${WM_SETTEXT} 0 "STR:$(^SetupCaption)"
FunctionEnd
Function un.show_title
  SendMessage $HWNDPARENT ${WM_SETTEXT} 0 "STR:$(^UninstallCaption)"
FunctionEnd

; Files in use cannot be replaced or removed: both directions wait until the
; program is closed (silently they end with status 2 and change nothing).
!macro WAIT_UNTIL_CLOSED un
Function ${un}wait_until_closed
  retry:
  System::Call 'kernel32::OpenMutexW(i ${SYNCHRONIZE}, i 0, w "${INSTANCE_MUTEX}") p .r0'
  ${If} $0 P<> 0
    System::Call 'kernel32::CloseHandle(p r0)'
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${PRODUCT} is running. Close it, then choose Retry." /SD IDCANCEL IDRETRY retry
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd
!macroend
!insertmacro WAIT_UNTIL_CLOSED ""
!insertmacro WAIT_UNTIL_CLOSED "un."

Function .onInit
  Call wait_until_closed
FunctionEnd

Section "${PRODUCT}"
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "/oname=quenfold.exe" "${STAGE}/quenfold.exe"
  File "/oname=WebView2Loader.dll" "${STAGE}/WebView2Loader.dll"
  File "/oname=WebView2Loader-LICENSE.txt" "${STAGE}/WebView2Loader-LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\quenfold.exe" "" "$INSTDIR\quenfold.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${HOMEPAGE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quenfold.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "un.${PRODUCT}" un_program
  SectionIn RO
  Delete "$INSTDIR\quenfold.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\WebView2Loader-LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ; The program writes these at every start and never removes them.
  DeleteRegKey HKCU "${SCHEME_KEY}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; The web engine's data folder: sign-in state, cookies, cache.
Section /o "un.Sign-in data, cookies and cache" un_data
  ${If} $LOCALAPPDATA != ""
    RMDir /r "$LOCALAPPDATA\${APP_ID}"
  ${EndIf}
SectionEnd

; Two lines each: the description box under the list holds no more.
!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${un_program} \
    "Removes the program, its shortcut and its handling of ${SCHEME}: links."
  !insertmacro MUI_DESCRIPTION_TEXT ${un_data} \
    "Removes your sign-in state, cookies and cache. Leave it unticked to stay signed in."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END

Function un.onInit
  Call un.wait_until_closed
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${un_data}
  ${EndIf}
FunctionEnd
