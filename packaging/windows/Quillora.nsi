; The Windows installer and uninstaller of Quillora: a 32-bit NSIS program,
; so one installer serves 32-bit and 64-bit Windows. Built on Linux by
; scripts/package-windows.sh, which passes:
;   VERSION    the product version (2.3.6), VERSION4 the same in four numbers
;   WIN64_BIN  the win64 build's bin folder (Quillora64.dll, QuilloraApp.exe, quillora.exe)
;   WIN32_BIN  the win32 build's bin folder (Quillora.dll, QuilloraApp.exe, quillora.exe)
;   README     the README to install, ICON the program icon, OUTFILE the installer
;   SIZE_X64_KB, SIZE_X86_KB  what the files of 64-bit and of 32-bit Windows take, in KiB
;
; On 64-bit Windows it installs both shell extension DLLs (Quillora64.dll for
; 64-bit hosts such as Explorer, Quillora.dll for 32-bit ones) and the 64-bit
; programs; on 32-bit Windows Quillora.dll and the 32-bit programs. The DLLs
; are registered per machine with the regsvr32 of their own bitness. After
; the files, an interactive first installation runs "QuilloraApp -i", in
; which the user chooses the file extensions the shell extension handles; a
; silent one (/S) leaves that choice for later (QuilloraApp without
; parameters), an upgrade keeps the earlier one.
;
; The uninstaller runs "QuilloraApp -u" (every extension given up, the
; entries it replaced put back), unregisters both DLLs and removes the files.
; A DLL that Explorer holds open cannot be deleted: it is renamed in place
; and deleted at the next restart, so the installation never fails on it.
; Installing over an older version unregisters the old DLLs first, replaces
; the files the same way and keeps the user's choice of extensions.
;
; The installer users get is the 32-bit one. scripts/package-windows.sh
; --target amd64 builds the same script as a 64-bit program, for the
; installer test on machines that cannot start 32-bit programs only (its
; file name says so): it installs the same files, and where the 32-bit
; regsvr32 cannot start at all it notes that Quillora.dll is not registered
; instead of failing (any other failed registration still fails it).

Unicode true
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include MUI2.nsh
!include LogicLib.nsh
!include x64.nsh
!include FileFunc.nsh

!define PRODUCT "Quillora"
!define PUBLISHER "Veltrane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillora"
!define UNINSTALLER "Uninstall.exe"
; The program's own key under HKEY_CURRENT_USER.
!define APP_KEY "Software\${PUBLISHER}\${PRODUCT}"
!define SHORTCUT "$SMPROGRAMS\Quillora.lnk"
; SHCNE_ASSOCCHANGED: Explorer reads the handlers of file types again.
!define SHCNE_ASSOCCHANGED 0x08000000

Name "${PRODUCT}"
Caption "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Copyright (C) ${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"

LangString NeedAdmin ${LANG_ENGLISH} "Installing or removing ${PRODUCT} needs administrator rights."
LangString NeedAdmin ${LANG_SIMPCHINESE} "安装或卸载 ${PRODUCT} 需要管理员权限。"
LangString RegisterFailed ${LANG_ENGLISH} "$R1 could not be registered (regsvr32 exit code $R3). Explorer will not use it until it is registered."
LangString RegisterFailed ${LANG_SIMPCHINESE} "无法注册 $R1（regsvr32 退出代码 $R3）。注册之前资源管理器不会使用它。"
!if ${NSIS_PTR_SIZE} > 4
; ${RunningX64} is always true in a 64-bit program: its ${Else} branches are
; never taken.
!pragma warning disable 6012
LangString Register32CannotStart ${LANG_ENGLISH} "$R1 is not registered: the 32-bit regsvr32 cannot start on this system."
LangString Register32CannotStart ${LANG_SIMPCHINESE} "未注册 $R1：此系统无法启动 32 位 regsvr32。"
!endif
LangString UnregisterFailed ${LANG_ENGLISH} "$R1 could not be unregistered (regsvr32 exit code $R3)."
LangString UnregisterFailed ${LANG_SIMPCHINESE} "无法注销 $R1（regsvr32 退出代码 $R3）。"
LangString FileInUse ${LANG_ENGLISH} "$R0 is in use: renamed to $R1, deleted at the next restart."
LangString FileInUse ${LANG_SIMPCHINESE} "$R0 正在使用：已重命名为 $R1，将在下次重新启动时删除。"
LangString FileLeft ${LANG_ENGLISH} "$R0 is in use: deleted at the next restart."
LangString FileLeft ${LANG_SIMPCHINESE} "$R0 正在使用：将在下次重新启动时删除。"
LangString UninstallAllFailed ${LANG_ENGLISH} "QuilloraApp -u did not give up every file extension (exit code $0)."
LangString UninstallAllFailed ${LANG_SIMPCHINESE} "QuilloraApp -u 未能撤销所有文件扩展名（退出代码 $0）。"
LangString RestartNow ${LANG_ENGLISH} "Some files were in use and are removed at the next restart. Restart now?"
LangString RestartNow ${LANG_SIMPCHINESE} "某些文件正在使用，将在下次重新启动时删除。现在重新启动吗？"

Var OldDir

; regsvr32 of the DLL's own bitness: on 64-bit Windows the 64-bit one lives
; in System32, which this 32-bit program reaches only with the file system
; redirection off; $SYSDIR with the redirection on is the 32-bit one. (A
; 64-bit build of this script finds the 64-bit one in $SYSDIR and the 32-bit
; one in SysWOW64.) RESULT is regsvr32's exit code, or "-" when it could not
; be started.
!if ${NSIS_PTR_SIZE} > 4
  !define REGSVR32_32 "$WINDIR\SysWOW64\regsvr32.exe"
!else
  !define REGSVR32_32 "$SYSDIR\regsvr32.exe"
!endif
!macro Regsvr32 SWITCHES DLL BITS RESULT
  StrCpy ${RESULT} "-"
  ${If} ${BITS} == 64
    ${DisableX64FSRedirection}
    ClearErrors
    ExecWait '"$SYSDIR\regsvr32.exe" ${SWITCHES} "${DLL}"' ${RESULT}
    IfErrors 0 +2
      StrCpy ${RESULT} "-"
    ${EnableX64FSRedirection}
  ${Else}
    ClearErrors
    ExecWait '"${REGSVR32_32}" ${SWITCHES} "${DLL}"' ${RESULT}
    IfErrors 0 +2
      StrCpy ${RESULT} "-"
  ${EndIf}
!macroend

; The functions both the installer (for an older installation) and the
; uninstaller need; "un." makes the uninstaller's copy.
!macro QuilloraSharedFunctions UN

; RemoveFile (full path on the stack): deletes the file. One that cannot be
; deleted because it is in use (a DLL that Explorer has loaded) is renamed
; in place, which Windows allows, so its name is free at once, and the
; renamed file is deleted at the next restart.
Function ${UN}RemoveFile
  Exch $R0
  Push $R1
  Push $R2
  ${If} ${FileExists} "$R0"
    Delete "$R0"
    ${If} ${FileExists} "$R0"
      ${GetParent} "$R0" $R2
      GetTempFileName $R1 "$R2"
      Delete "$R1"
      ClearErrors
      Rename "$R0" "$R1"
      ${If} ${Errors}
        Delete /REBOOTOK "$R0"
        DetailPrint "$(FileLeft)"
      ${Else}
        Delete /REBOOTOK "$R1"
        DetailPrint "$(FileInUse)"
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

; UnregisterServers (folder on the stack): unregisters the shell extension
; DLLs of an installation in that folder.
Function ${UN}UnregisterServers
  Exch $R0
  Push $R1
  Push $R3
  ${If} ${RunningX64}
  ${AndIf} ${FileExists} "$R0\Quillora64.dll"
    StrCpy $R1 "$R0\Quillora64.dll"
    !insertmacro Regsvr32 "/s /u" "$R1" 64 $R3
    ${If} $R3 != 0
      DetailPrint "$(UnregisterFailed)"
    ${EndIf}
  ${EndIf}
  ${If} ${FileExists} "$R0\Quillora.dll"
    StrCpy $R1 "$R0\Quillora.dll"
    !insertmacro Regsvr32 "/s /u" "$R1" 32 $R3
    ${If} $R3 != 0
      DetailPrint "$(UnregisterFailed)"
    ${EndIf}
  ${EndIf}
  Pop $R3
  Pop $R1
  Pop $R0
FunctionEnd

; RemoveProgramFiles (folder on the stack): every file an installation puts
; there, the uninstaller last.
Function ${UN}RemoveProgramFiles
  Exch $R0
  Push "$R0\Quillora64.dll"
  Call ${UN}RemoveFile
  Push "$R0\Quillora.dll"
  Call ${UN}RemoveFile
  Push "$R0\QuilloraApp.exe"
  Call ${UN}RemoveFile
  Push "$R0\quillora.exe"
  Call ${UN}RemoveFile
  Push "$R0\README.txt"
  Call ${UN}RemoveFile
  Push "$R0\${UNINSTALLER}"
  Call ${UN}RemoveFile
  Pop $R0
FunctionEnd

; Administrator rights are needed for the per-machine registration (the
; manifest asks for them; this catches a start that bypassed it).
Function ${UN}RequireAdmin
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    MessageBox MB_OK|MB_ICONSTOP "$(NeedAdmin)" /SD IDOK
    SetErrorLevel 740 ; ERROR_ELEVATION_REQUIRED
    Quit
  ${EndIf}
FunctionEnd

Function ${UN}NotifyShell
  System::Call 'shell32::SHChangeNotify(i ${SHCNE_ASSOCCHANGED}, i 0, p 0, p 0)'
FunctionEnd

!macroend

!insertmacro QuilloraSharedFunctions ""
!insertmacro QuilloraSharedFunctions "un."

; Puts one file into $INSTDIR, moving an old one that is in use aside first.
!macro InstallFile SOURCE NAME
  Push "$INSTDIR\${NAME}"
  Call RemoveFile
  File "/oname=${NAME}" "${SOURCE}"
!macroend

; RegisterServer (DLL path in $R1, bitness in $R2): registers one DLL.
Function RegisterServer
  !insertmacro Regsvr32 "/s" "$R1" $R2 $R3
!if ${NSIS_PTR_SIZE} > 4
  ${If} $R2 == 32
  ${AndIf} $R3 == "-"
    DetailPrint "$(Register32CannotStart)"
    Return
  ${EndIf}
!endif
  ${If} $R3 != 0
    DetailPrint "$(RegisterFailed)"
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(RegisterFailed)" /SD IDOK
    SetErrorLevel 2
  ${EndIf}
FunctionEnd

; AddFileSize (path on the stack): adds the file's size in bytes to $R5.
Function AddFileSize
  Exch $0
  Push $1
  ClearErrors
  FileOpen $1 "$0" r
  ${IfNot} ${Errors}
    FileSeek $1 0 END $0
    FileClose $1
    IntOp $R5 $R5 + $0
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

Section "${PRODUCT}" SectionMain
  SectionIn RO
  SetShellVarContext all

  ; An older installation: its DLLs are unregistered before anything is
  ; replaced (a newer version registers what it has); one in another folder
  ; is removed from there. Its choice of extensions stays.
  ReadRegStr $OldDir HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $OldDir != ""
  ${AndIfNot} ${FileExists} "$OldDir\*.*"
    StrCpy $OldDir "" ; an entry whose folder is gone: a first installation
  ${EndIf}
  ${If} $OldDir != ""
    Push $OldDir
    Call UnregisterServers
    ${If} $OldDir != $INSTDIR
      Push $OldDir
      Call RemoveProgramFiles
      RMDir /REBOOTOK "$OldDir"
    ${EndIf}
  ${EndIf}

  SetOutPath "$INSTDIR"
  !insertmacro InstallFile "${WIN32_BIN}/Quillora.dll" "Quillora.dll"
  ${If} ${RunningX64}
    !insertmacro InstallFile "${WIN64_BIN}/Quillora64.dll" "Quillora64.dll"
    !insertmacro InstallFile "${WIN64_BIN}/QuilloraApp.exe" "QuilloraApp.exe"
    !insertmacro InstallFile "${WIN64_BIN}/quillora.exe" "quillora.exe"
  ${Else}
    !insertmacro InstallFile "${WIN32_BIN}/QuilloraApp.exe" "QuilloraApp.exe"
    !insertmacro InstallFile "${WIN32_BIN}/quillora.exe" "quillora.exe"
  ${EndIf}
  !insertmacro InstallFile "${README}" "README.txt"
  Push "$INSTDIR\${UNINSTALLER}"
  Call RemoveFile
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ${If} ${RunningX64}
    StrCpy $R1 "$INSTDIR\Quillora64.dll"
    StrCpy $R2 64
    Call RegisterServer
  ${EndIf}
  StrCpy $R1 "$INSTDIR\Quillora.dll"
  StrCpy $R2 32
  Call RegisterServer

  CreateShortcut "${SHORTCUT}" "$INSTDIR\QuilloraApp.exe"

  ; Apps and Features.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\QuilloraApp.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB, of the files installed (not of old ones waiting for a restart).
  StrCpy $R5 0
  Push "$INSTDIR\Quillora.dll"
  Call AddFileSize
  ${If} ${RunningX64}
    Push "$INSTDIR\Quillora64.dll"
    Call AddFileSize
  ${EndIf}
  Push "$INSTDIR\QuilloraApp.exe"
  Call AddFileSize
  Push "$INSTDIR\quillora.exe"
  Call AddFileSize
  Push "$INSTDIR\README.txt"
  Call AddFileSize
  Push "$INSTDIR\${UNINSTALLER}"
  Call AddFileSize
  IntOp $R5 $R5 + 1023
  IntOp $R5 $R5 / 1024
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $R5

  Call NotifyShell

  ; The user picks the extensions on a first installation (an upgrade keeps
  ; the earlier choice, which installer mode would replace by every
  ; extension); a silent installation must not wait for a window.
  ${IfNot} ${Silent}
  ${AndIf} $OldDir == ""
    ExecWait '"$INSTDIR\QuilloraApp.exe" -i'
  ${EndIf}
SectionEnd

Function .onInit
  Call RequireAdmin
  ; The uninstall entry and the default folder are those of the system's
  ; own bitness.
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  ; /D= on the command line wins; otherwise an older installation's folder.
  ${If} $INSTDIR == ""
    ReadRegStr $INSTDIR HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${EndIf}
  ${If} $INSTDIR == ""
    ${If} ${RunningX64}
      StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
    ${Else}
      StrCpy $INSTDIR "$PROGRAMFILES\${PRODUCT}"
    ${EndIf}
  ${EndIf}
  ; The space the directory page shows: the files this system gets (the
  ; section holds the files of both).
  ${If} ${RunningX64}
    SectionSetSize ${SectionMain} ${SIZE_X64_KB}
  ${Else}
    SectionSetSize ${SectionMain} ${SIZE_X86_KB}
  ${EndIf}
FunctionEnd

Function .onInstSuccess
  ${If} ${RebootFlag}
    MessageBox MB_YESNO|MB_ICONQUESTION "$(RestartNow)" /SD IDNO IDNO +2
    Reboot
  ${EndIf}
FunctionEnd

Function un.onInit
  Call un.RequireAdmin
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext all

  ; Every extension given up, the entries it replaced put back; no window.
  ${If} ${FileExists} "$INSTDIR\QuilloraApp.exe"
    StrCpy $0 "-"
    ClearErrors
    ExecWait '"$INSTDIR\QuilloraApp.exe" -u' $0
    ${If} $0 != 0
      DetailPrint "$(UninstallAllFailed)"
      SetErrorLevel 2
    ${EndIf}
  ${EndIf}

  ; Every start of the program records where it lives (for the context
  ; menu), -u too; a record of this installation goes with it. The user's
  ; other settings stay.
  ReadRegStr $0 HKCU "${APP_KEY}" "AppExeName"
  ${If} $0 == "$INSTDIR\QuilloraApp.exe"
    DeleteRegValue HKCU "${APP_KEY}" "AppExeName"
    DeleteRegKey /IfEmpty HKCU "${APP_KEY}"
    DeleteRegKey /IfEmpty HKCU "Software\${PUBLISHER}"
  ${EndIf}

  Push $INSTDIR
  Call un.UnregisterServers
  Push $INSTDIR
  Call un.RemoveProgramFiles
  Delete "${SHORTCUT}"
  ; Only an empty folder is removed: nothing the user put there is lost.
  RMDir /REBOOTOK "$INSTDIR"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Call un.NotifyShell
SectionEnd

Function un.onUninstSuccess
  ${If} ${RebootFlag}
    MessageBox MB_YESNO|MB_ICONQUESTION "$(RestartNow)" /SD IDNO IDNO +2
    Reboot
  ${EndIf}
FunctionEnd
