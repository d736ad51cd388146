' Calls whose trace events the trace test reads: a property put and get, and a method
' that fails with error 200 on a port where nothing is.
'
'   cscript //nologo trace_calls.vbs PROGID PORT
'
' Prints "OK: ..." and exits 0 when every check held.

Dim progid, fp, ok
progid = WScript.Arguments(0)
Set fp = CreateObject(progid)
fp.NPuerto = CInt(WScript.Arguments(1))
Same fp.NPuerto, CInt(WScript.Arguments(1)), "NPuerto"

On Error Resume Next
ok = fp.AbrirCF()
Same Err.Number, 200, "AbrirCF where nothing is: error 200"
Err.Clear
On Error GoTo 0

If failures = 0 Then
  WScript.Echo "OK: " & progid & ": the calls were made"
  WScript.Quit 0
End If
WScript.Echo "FAILED: " & progid & ": " & failures & " check(s) failed"
WScript.Quit 1
