; uninstall.exe, the front of Ombrivo's uninstaller (see ombrivo.nsi), made
; by scripts/package_windows.sh:
;
;   makensis -DVERSION=<x.y.z> -DICON=<icon.ico> -DOUTFILE=<uninstall.exe> uninstall_front.nsi
;
; It shows no window of its own. While Ombrivo runs from its folder it says
; so (Retry, Cancel) and, cancelled or silent (/S), exits with status 2
; having changed nothing, as the installer does. Otherwise it starts the
; uninstaller in ombrivo_resources with its own arguments (/S, _?=) and exits
; with that program's status: 0 once the removal is under way (with _?= once
; it is done).

Unicode true
Target amd64-unicode
RequestExecutionLevel admin
ManifestDPIAware true
SetCompressor /SOLID lzma

!include "FileFunc.nsh"

Name "Ombrivo ${VERSION}"
Caption "Ombrivo Uninstall"
OutFile "${OUTFILE}"
Icon "${ICON}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Ombrivo"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Ombrivo uninstaller"
VIAddVersionKey "CompanyName" "Ombrivo"
VIAddVersionKey "LegalCopyright" "Ombrivo developers"

!include "${__FILEDIR__}/running_check.nsh"
!insertmacro WAIT_UNTIL_CLOSED ""

Function .onInit
  StrCpy $INSTDIR $EXEDIR
  Call WaitUntilClosed
  ${GetParameters} $3
  ClearErrors
  ExecWait '"$INSTDIR\ombrivo_resources\uninstaller.exe" $3' $4
  IfErrors 0 started
  MessageBox MB_OK|MB_ICONSTOP "The uninstaller $INSTDIR\ombrivo_resources\uninstaller.exe could not be started. Nothing was changed." /SD IDOK
  StrCpy $4 2
  started:
  SetErrorLevel $4
  Quit
FunctionEnd

Section
SectionEnd
