' Calls through one control, one after the other, and says of each what it returned and
' whose reply it took, for tests/wine/test_late_answers.sh:
'
'   cscript //nologo late_calls.vbs PROGID PORT BODY...
'
' Each BODY (one letter: the printer answers it with that command byte in its reply's
' head) goes out through Salida and Enviar; then one line:
'
'   calls A:done:A B:done:B C:200:- ...
'
' a word a call: its body, "done" or the error number, and the command byte of the reply
' it took ("-" when it took none). Ends with exit code 0 once every call was made (the
' verdicts are the test's), 1 when the control cannot be created.
Dim fp, i, sent, result, took, line
On Error Resume Next
Set fp = CreateObject(WScript.Arguments(0))
If Err.Number <> 0 Then
  WScript.Echo "cannot create " & WScript.Arguments(0) & " (error " & Err.Number & ")"
  WScript.Quit 1
End If
fp.NPuerto = CInt(WScript.Arguments(1))
line = "calls"
For i = 2 To WScript.Arguments.Count - 1
  sent = WScript.Arguments(i)
  Err.Clear
  fp.Salida = sent
  fp.Enviar
  If Err.Number = 0 Then
    result = "done"
    took = Mid(fp.Entrada, 3, 1)
  Else
    result = CStr(Err.Number)
    took = "-"
  End If
  line = line & " " & sent & ":" & result & ":" & took
Next
WScript.Echo line
WScript.Quit 0
