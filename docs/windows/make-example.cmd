@echo off
rem Makes the example node's history file, history.dat, from its description
rem history.txt with today's date ("T+08:00:00" is 08:00 today), so that
rem velt.exe finds the example's four events on any day. Run it again on
rem another day. Your own node's PATH: names your mailer's history instead.
cd /d "%~dp0"
velt-histbuild.exe history.txt history.dat
if errorlevel 1 exit /b 1
echo history.dat holds the example's sessions of today: run velt-check, then velt.
