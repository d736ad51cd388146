' The COM bench's client: LeeFechaHora through the control's IDispatch, as a script host
' calls it, against the printer on COM1.
'
'   cscript //nologo bench_ocx.vbs PROGID EXCHANGES
'
' Prints "OK: N exchanges" and exits 0 when every exchange answered the date and time the
' printer was told to give.

Dim progid, n, fp, i, wrong
progid = WScript.Arguments(0)
n = CLng(WScript.Arguments(1))
Set fp = CreateObject(progid)
fp.NPuerto = 1
wrong = 0
For i = 1 To n
  If Not fp.LeeFechaHora() Then wrong = wrong + 1
  If fp.Resp_3 <> "261223" Or fp.Resp_4 <> "135959" Then wrong = wrong + 1
Next

If wrong = 0 Then
  WScript.Echo "OK: " & n & " exchanges"
  WScript.Quit 0
End If
WScript.Echo "FAILED: " & wrong & " of " & n & " exchanges"
WScript.Quit 1
