' A whole day on the virtual fiscal printer through the late-bound interface: a header
' line, commands out of order refused with the bit that says why, a receipt whose
' reply fields are worked out from its items, the daily closing and its fiscal-memory
' record.
'
'   cscript //nologo virtual_receipt.vbs PROGID
'
' The printer on COM1 is fiscal-sim --fiscal, started fresh by test_virtual_printer.sh,
' which then checks the paper roll. Prints "OK: ..." and exits 0 when every check held.

Dim progid, fp, ok
progid = WScript.Arguments(0)
Set fp = CreateObject(progid)
fp.NPuerto = 1

Dim numero, linea, efecto
numero = "1"
linea = "MI TIENDA"
efecto = 4
Check fp.Encabezados(numero, linea, efecto), "Encabezados returns True"

' An item with no receipt open: refused, not in a state for it.
Dim des, cant, monto, tasa, plain
plain = 0
des = "Suelto"
cant = "1"
monto = "1"
tasa = "16"
ok = fp.Item(des, plain, cant, monto, tasa)
Check Not ok, "Item with no receipt open returns False"
Check fp.EstadoFiscal_15, "EstadoFiscal_15: refused"
Check fp.EstadoFiscal_2, "EstadoFiscal_2: not in this state"

Dim customer, taxNumber
customer = "Maria Perez"
taxNumber = "V-12345678"
Check fp.AbrirCF(customer, taxNumber), "AbrirCF returns True"
Same fp.Resp_3, "1", "the number of the receipt"
Check fp.EstadoFiscal_12, "EstadoFiscal_12: a receipt is open"
Check Not fp.AbrirCF(), "a second AbrirCF returns False"
Check fp.EstadoFiscal_2, "EstadoFiscal_2 after the second AbrirCF"

des = "Cafe molido 500 g"
cant = "2"
monto = "4.75"
tasa = "16"
Check fp.Item(des, plain, cant, monto, tasa), "Item returns True"
Dim des2, bold, cant2, monto2, tasa2
des2 = "Pan campesino"
bold = 1
cant2 = "1"
monto2 = "2.10"
tasa2 = "8"
Check fp.Item(des2, bold, cant2, monto2, tasa2), "second Item returns True"

Check fp.SubTotal(), "SubTotal returns True"
Same fp.Resp_3, "1329", "the amount to pay: 11,60 and the taxes"
Same fp.Resp_4, "2", "item lines"
Same fp.Resp_6, "950", "base at 16 %"
Same fp.Resp_8, "152", "tax at 16 %"

Check Not fp.CerrarCF(), "CerrarCF with nothing paid returns False"
Check fp.EstadoFiscal_4, "EstadoFiscal_4: not paid"

Dim payment
payment = "15"
Check fp.PagoCF(payment), "PagoCF returns True"
Same fp.Resp_3, "0", "nothing left to pay"
Same fp.Resp_4, "171", "the change"
Check fp.CerrarCF(), "CerrarCF returns True"
Same fp.Resp_3, "1", "the receipt closed"
Check Not fp.EstadoFiscal_12, "no receipt open any more"

Dim z, one
z = "Z"
Check fp.CierreDiario(z), "CierreDiario Z returns True"
Same fp.Resp_3, "1", "the closing's number"
one = "1"
Check fp.ObtenerZ(one), "ObtenerZ returns True"
Check Not fp.EstadoFiscal_15, "the closing is in the fiscal memory"
Same fp.Resp_6, "1", "receipts of that day"
Same fp.Resp_15, "1329", "the day's total"

If failures = 0 Then
  WScript.Echo "OK: " & progid & ": a day on the virtual printer and every check held"
  WScript.Quit 0
End If
WScript.Echo "FAILED: " & progid & ": " & failures & " check(s) failed"
WScript.Quit 1
