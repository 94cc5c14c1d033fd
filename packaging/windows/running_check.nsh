; The check that Ombrivo does not run from $INSTDIR, shared by the installer,
; the uninstaller and the uninstaller's front (uninstall_front.nsi).
;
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
