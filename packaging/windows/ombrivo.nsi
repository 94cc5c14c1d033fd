; The Windows installer of Ombrivo, made by scripts/package_windows.sh:
;
;   makensis -DVERSION=<x.y.z> -DSTAGE=<packaged folder> -DFILES=<files.nsh>
;            -DREMOVE=<remove.nsh> -DOUTFILE=<setup.exe> ombrivo.nsi
;
; It installs the packaged folder under Program Files, with a Start-menu
; entry and an entry in the list of installed programs, and writes an
; uninstaller. FILES and REMOVE are made from the packaged folder: the
; uninstaller removes exactly the files the installer put there (and the
; folders they leave empty), so anything else a user keeps in the folder
; stays, and so do the settings in the user's own application data.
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
Icon "${STAGE}/ombrivo_resources/assets/icon.ico"
UninstallIcon "${STAGE}/ombrivo_resources/assets/icon.ico"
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

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Waits until none of the installed programs runs from $INSTDIR: a running
; program cannot be opened for writing. The user closes it and retries, or
; cancels; silent, the answer is Cancel. Nothing has been changed yet.
!macro CHECK_NOT_RUNNING file name
  IfFileExists "${file}" 0 +7
  ClearErrors
  FileOpen $0 "${file}" a
  IfErrors 0 +3
  StrCpy $1 "${name}"
  Goto running
  FileClose $0
!macroend
!macro WAIT_UNTIL_CLOSED un
Function ${un}WaitUntilClosed
  retry:
  !insertmacro CHECK_NOT_RUNNING "$INSTDIR\ombrivo.exe" "Ombrivo"
  !insertmacro CHECK_NOT_RUNNING "$INSTDIR\ombrivo_resources\bin\pdal.exe" "PDAL (started by Ombrivo)"
  !insertmacro CHECK_NOT_RUNNING "$INSTDIR\ombrivo_resources\bin\gdaldem.exe" "gdaldem (started by Ombrivo)"
  Return
  running:
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
    "$1 is still running from $INSTDIR.$\n$\nClose Ombrivo, then press Retry. Cancel changes nothing." \
    /SD IDCANCEL IDRETRY retry
  SetErrorLevel 2
  Quit
FunctionEnd
!macroend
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
  WriteUninstaller "$INSTDIR\uninstall.exe"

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

Function un.onInit
  Call un.WaitUntilClosed
FunctionEnd

Section "Uninstall"
  !include "${REMOVE}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${APP}.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
