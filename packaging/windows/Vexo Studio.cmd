@echo off
rem Vexo Studio: vexo-tool studio on the folder the editor would open (the one
rem used last), in this window, with the page opened in the default browser.
rem Ctrl+C, or closing this window, ends it.
"%~dp0vexo-tool.exe" studio
if errorlevel 1 pause
