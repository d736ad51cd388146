' A payment answered late: the printer on COM1 carries PagoCF out and answers it only
' after the control has given up with error 200. The SubTotal sent next then meets the
' payment's late answer on the line.
'
'   cscript //nologo late_answer.vbs PROGID echo|no-echo
'
' echo: the printer heads each reply with the request's sequence byte, so the control
'   drops the payment's answer and SubTotal gets its own: what is paid so far.
' no-echo: the printer heads every reply with "$"; the control reads it as it always has,
'   and SubTotal takes the payment's answer for its own.
'
' Prints "OK: ..." and exits 0 when every check held.

Dim progid, mode, fp, ok
progid = WScript.Arguments(0)
mode = WScript.Arguments(1)
Set fp = CreateObject(progid)
fp.NPuerto = 1

Dim des, plain, cant, monto, tasa, payment
plain = 0
des = "Cafe"
cant = "1"
monto = "5"
tasa = "16"
payment = "10"
Check fp.AbrirCF(), "AbrirCF returns True"
Check fp.Item(des, plain, cant, monto, tasa), "Item returns True"

On Error Resume Next
ok = fp.PagoCF(payment)
Same Err.Number, 200, "PagoCF answered late: error 200"
Err.Clear
On Error GoTo 0

Check fp.SubTotal(), "SubTotal returns True"
' The head of the reply: sequence byte, then command byte.
If mode = "echo" Then
  Same Mid(fp.Entrada, 2, 1), Mid(fp.Salida, 2, 1), "the reply carries SubTotal's sequence byte"
  Same Mid(fp.Entrada, 3, 1), "C", "the reply is SubTotal's own"
  Check fp.Resp_15 <> "", "SubTotal tells what is paid so far"
Else
  Same Mid(fp.Entrada, 2, 1), "$", "the printer does not echo"
  Same Mid(fp.Entrada, 3, 1), "D", "the reply taken is the payment's, as before"
  Same fp.Resp_15, "", "nothing in the payment's reply tells what is paid"
End If
' The one after it gets its own reply in either case.
Check fp.SubTotal(), "the next SubTotal returns True"
Same Mid(fp.Entrada, 3, 1), "C", "the next SubTotal's reply is its own"
Check fp.Resp_15 <> "", "the next SubTotal tells what is paid so far"

If failures = 0 Then
  WScript.Echo "OK: " & progid & ": " & mode & ": the payment's late answer was read as expected"
  WScript.Quit 0
End If
WScript.Echo "FAILED: " & progid & ": " & mode & ": " & failures & " check(s) failed"
WScript.Quit 1
