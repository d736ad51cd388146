' Recovery from a receipt that was printed but not answered: the printer on COM1 closes
' the receipt and never answers CerrarCF, so the control raises error 200. The script
' then finds out from the printer itself that the receipt was printed, and which one,
' before it repeats anything.
'
'   cscript //nologo unanswered_receipt.vbs PROGID
'
' Prints "OK: ..." and exits 0 when every check held.

Dim progid, fp, ok, fields
progid = WScript.Arguments(0)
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
Same fp.Resp_3, "1", "the receipt's number"
Check fp.Item(des, plain, cant, monto, tasa), "Item returns True"
Check fp.PagoCF(payment), "PagoCF returns True"

On Error Resume Next
ok = fp.CerrarCF()
Same Err.Number, 200, "CerrarCF without an answer: error 200"
Err.Clear
On Error GoTo 0

' Any harmless command shows whether a receipt is still open.
Check fp.LeeFechaHora(), "LeeFechaHora returns True"
Check Not fp.EstadoFiscal_12, "no receipt open: the closing was carried out"
' The status request tells the last receipt's number (sent as a body of its own).
fp.Salida = "8" & FS & "N"
fp.Enviar
fields = Split(fp.Entrada, FS)
Same fields(3), "1", "the last receipt is the one that was being closed"

If failures = 0 Then
  WScript.Echo "OK: " & progid & ": the unanswered closing was found printed"
  WScript.Quit 0
End If
WScript.Echo "FAILED: " & progid & ": " & failures & " check(s) failed"
WScript.Quit 1
