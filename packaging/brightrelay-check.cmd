@echo off
rem Checks what stands between Brightrelay and your Discord card, and keeps this window open
rem to read the report. The report is also kept in Brightrelay\check.txt beside brightrelay.exe.
"%~dp0brightrelay.exe" --check
echo.
pause
