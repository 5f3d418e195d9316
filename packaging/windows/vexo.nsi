; The Windows installer (scripts/windows.sh --package, with Debian's nsis):
; the programs of the portable zip into Program Files, Start-menu entries for
; the editor and for the studio (vexo-tool studio, in a console window that
; Ctrl+C or closing ends), and an uninstaller listed in the system's list of
; programs.
; Defined by the caller: VERSION, STAGE (the zip's folder), OUT, ICON.
Unicode true
SetCompressor /SOLID lzma
!include "MUI2.nsh"

Name "Vexo Photo Editer ${VERSION}"
OutFile "${OUT}"
InstallDir "$PROGRAMFILES64\Vexo Photo Editer"
InstallDirRegKey HKLM "Software\Vexo Photo Editer" "InstallDir"
RequestExecutionLevel admin
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define UNINSTALL "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vexo Photo Editer"

!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Vexo Photo Editer"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "${STAGE}\vexo.exe"
  File "${STAGE}\vexo-tool.exe"
  File "${STAGE}\vexo-demo.exe"
  File "${STAGE}\README.txt"
  File "${STAGE}\LICENSE.txt"
  SetOutPath "$INSTDIR\licences"
  File "${STAGE}\licences\*.txt"
  SetOutPath "$INSTDIR\demo"
  File "${STAGE}\demo\kaodata.dat"
  SetOutPath "$INSTDIR\studio"
  File "${STAGE}\studio\*.*"
  SetOutPath "$INSTDIR"
  File "${STAGE}\Vexo Studio.cmd"
  CreateShortcut "$SMPROGRAMS\Vexo Photo Editer.lnk" "$INSTDIR\vexo.exe"
  CreateShortcut "$SMPROGRAMS\Vexo Studio.lnk" "$INSTDIR\vexo-tool.exe" "studio" "$INSTDIR\vexo.exe" 0
  WriteRegStr HKLM "Software\Vexo Photo Editer" "InstallDir" "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL}" "DisplayName" "Vexo Photo Editer"
  WriteRegStr HKLM "${UNINSTALL}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL}" "DisplayIcon" "$INSTDIR\vexo.exe"
  WriteRegStr HKLM "${UNINSTALL}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKLM "${UNINSTALL}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Vexo Photo Editer.lnk"
  Delete "$SMPROGRAMS\Vexo Studio.lnk"
  Delete "$INSTDIR\Vexo Studio.cmd"
  Delete "$INSTDIR\studio\*.*"
  RMDir "$INSTDIR\studio"
  Delete "$INSTDIR\vexo.exe"
  Delete "$INSTDIR\vexo-tool.exe"
  Delete "$INSTDIR\vexo-demo.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\licences\*.txt"
  RMDir "$INSTDIR\licences"
  Delete "$INSTDIR\demo\kaodata.dat"
  RMDir "$INSTDIR\demo"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL}"
  DeleteRegKey HKLM "Software\Vexo Photo Editer"
SectionEnd
