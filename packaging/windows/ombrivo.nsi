; The Windows installer of Ombrivo, made by scripts/package_windows.sh:
;
;   makensis -DVERSION=<x.y.z> -DSTAGE=<packaged folder> -DFILES=<files.nsh>
;            -DREMOVE=<remove.nsh> -DFRONT=<uninstall.exe> -DLICENCE=<LICENSE.txt>
;            -DOUTFILE=<setup.exe> ombrivo.nsi
;
; Shown, it has a welcome page, the licence, the folder, the progress and a
; finish page whose "Run Ombrivo" (checked) starts the installed program as
; the user who ran the installer, not with the installer's administrator
; rights. Silent (/S) it shows nothing and starts nothing.
;
; It installs the packaged folder under Program Files, with a Start-menu
; entry and an entry in the list of installed programs, and an uninstaller.
; FILES and REMOVE are made from the packaged folder: the uninstaller removes
; exactly the files the installer put there (and the folders they leave
; empty), so anything else a user keeps in the folder stays, and so do the
; settings in the user's own application data.
;
; The uninstaller is two programs. uninstall.exe (FRONT, made from
; uninstall_front.nsi) is what users, scripts and the list of installed
; programs start: it checks that Ombrivo is not running and then hands over
; to ombrivo_resources\uninstaller.exe, the uninstaller NSIS writes, which
; copies itself out of the folder and removes the files. The check must come
; first because that copy runs on its own: what it finds can no longer
; change the status of the program the user started.
;
; Run again, the installer first removes the installed copy with that copy's
; own uninstaller (an upgrade in place). While Ombrivo runs from the folder,
; installer and uninstaller say so and change nothing; silent (/S) they exit
; with status 2.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!define APP "Ombrivo"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Ombrivo"

Name "${APP} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APP}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${APP}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${APP} installer"
VIAddVersionKey "CompanyName" "${APP}"
VIAddVersionKey "LegalCopyright" "${APP} developers"

!include "MUI2.nsh"
!define MUI_ICON "${STAGE}/ombrivo_resources/assets/icon.ico"
!define MUI_UNICON "${STAGE}/ombrivo_resources/assets/icon.ico"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENCE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Run Ombrivo"
!define MUI_FINISHPAGE_RUN_FUNCTION RunOmbrivo
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The installer runs with administrator rights; Explorer starts the program
; as the user who is logged on.
Function RunOmbrivo
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\ombrivo.exe"'
FunctionEnd

!include "${__FILEDIR__}/running_check.nsh"
!insertmacro WAIT_UNTIL_CLOSED ""
!insertmacro WAIT_UNTIL_CLOSED "un."

Section "Ombrivo" main
  SectionIn RO
  Call WaitUntilClosed
  ; An installed copy goes first, through its own uninstaller, run in place
  ; (_?=) so that it finishes before the new files come.
  IfFileExists "$INSTDIR\uninstall.exe" 0 fresh
  DetailPrint "Removing the installed copy in $INSTDIR"
  ExecWait '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR' $0
  StrCmp $0 0 fresh
  MessageBox MB_OK|MB_ICONSTOP "The installed copy in $INSTDIR could not be removed (status $0). Nothing was changed." /SD IDOK
  SetErrorLevel 2
  Quit
  fresh:
  !include "${FILES}"
  SetOutPath "$INSTDIR"
  File "/oname=uninstall.exe" "${FRONT}"
  WriteUninstaller "$INSTDIR\ombrivo_resources\uninstaller.exe"

  SetShellVarContext all
  CreateShortCut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\ombrivo.exe" "" "$INSTDIR\ombrivo.exe" 0 SW_SHOWNORMAL "" "Shaded-relief pictures from public USGS airborne LiDAR"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${APP} developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ombrivo.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

!include "FileFunc.nsh"
Function un.onInit
  ; The uninstaller lives in ombrivo_resources: unless told the folder
  ; (_?=), its copy is handed the folder it came from, and the installation
  ; is the one above.
  StrCpy $R1 $INSTDIR "" -1
  StrCmp $R1 "\" 0 +2
  StrCpy $INSTDIR $INSTDIR -1
  ${GetFileName} $INSTDIR $R1
  StrCmp $R1 "ombrivo_resources" 0 folder_known
  ${GetParent} $INSTDIR $INSTDIR
  folder_known:
  Call un.WaitUntilClosed
FunctionEnd

; Deletes the file $R0, which a program that has just ended may still hold:
; the front (uninstall.exe) and this uninstaller's original end as this copy
; starts. Run in place (_?=, as an upgrade runs it) they are still running
; and stay, to be replaced by the new copy.
Function un.DeleteOnceFree
  StrCpy $2 0
  retry:
  Delete $R0
  IfFileExists $R0 0 done
  StrCmp $EXEDIR "$INSTDIR\ombrivo_resources" done
  IntOp $2 $2 + 1
  IntCmp $2 100 done
  Sleep 100
  Goto retry
  done:
FunctionEnd

Section "Uninstall"
  !include "${REMOVE}"
  StrCpy $R0 "$INSTDIR\uninstall.exe"
  Call un.DeleteOnceFree
  StrCpy $R0 "$INSTDIR\ombrivo_resources\uninstaller.exe"
  Call un.DeleteOnceFree
  RMDir "$INSTDIR\ombrivo_resources"
  RMDir "$INSTDIR"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${APP}.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
