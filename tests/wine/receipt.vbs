' A whole fiscal receipt on the simulated printer, through the late-bound interface, as
' a point-of-sale script prints one: AbrirCF, Item, SubTotal, PagoCF, CerrarCF, then the
' serial number. Checks what the control writes back into the script's variables, the
' command bodies, the reply properties and the status flags, and error 100.
'
'   cscript //nologo receipt.vbs PROGID     (DAVEZAD.KR40, DAVEZAD.VS90, TRUVO_FISCAL.KR40, ...)
'
' The printer on COM1 answers every command with the status words 0080 and 0600, and the
' subtotal with fields 3 to 14 as test_vbscript.sh starts it. Wine's script host ignores
' errors of a script, so the script gives its own verdict: the line "OK: ..." and exit
' code 0 when everything held, "FAILED: ..." and exit code 1 otherwise.

Dim progid, vs90, newer, fp, ok
progid = WScript.Arguments(0)
vs90 = (Right(progid, 4) = "VS90")
newer = (Left(progid, 8) = "DAVEZAD.")
Set fp = CreateObject(progid)
fp.NPuerto = 1
Same fp.NPuerto, 1, "NPuerto"

' Open the receipt: a customer's name, an empty tax number, the other five left out.
Dim razon, rif, fields
razon = "Cliente de prueba"
rif = ""
ok = fp.AbrirCF(razon, rif)
Check ok, "AbrirCF returns True"
Same razon, "Cliente de prueba", "Razon is not changed"
Same rif, DEL, "an empty Rif becomes the empty-field mark in the script's variable"
fields = FS & "Cliente de prueba" & FS & DEL & FS & DEL & FS & DEL & FS & DEL & FS & DEL & FS & DEL & FS & DEL
If vs90 And newer Then fields = fields & FS & DEL
Same Body(fp), "@" & fields, "AbrirCF body"

' An item in bold (efecto 1): amounts given as numbers and as text come back scaled.
Dim des, efecto, cant, monto, tasa
des = "Pan"
efecto = 1
cant = 2
monto = "1.5"
tasa = 12
ok = fp.Item(des, efecto, cant, monto, tasa)
Check ok, "Item returns True"
Same cant, "2000", "Cant written back with 3 implied decimals"
Same TypeName(cant), "String", "Cant is text now"
Same monto, "150", "Monto written back with 2 implied decimals"
Same tasa, "1200", "Tasa written back with 2 implied decimals"
Same des, Chr(241) & "Pan", "Des written back with its attribute prefix"
Same efecto, 1, "efecto is not changed"
Same Body(fp), "B" & FS & Chr(241) & "Pan" & FS & "2000" & FS & "150" & FS & "1200" & FS & "M", "Item body"

' Values in parentheses go by value: nothing is written back. Tipo 1 gives "m".
Dim cant2
cant2 = "3"
ok = fp.Item("Leche", 0, (cant2), "2,5", "12", 1)
Check ok, "Item by value returns True"
Same cant2, "3", "a value in parentheses is not written back"
Same Body(fp), "B" & FS & "Leche" & FS & "3000" & FS & "250" & FS & "1200" & FS & "m", "Item body with Tipo 1"

' The subtotal: every reply field and the flags of both status words.
ok = fp.SubTotal()
Check ok, "SubTotal returns True"
Same Body(fp), "C", "SubTotal body"
Same fp.Resp_1, "0080", "Resp_1, the printer status word"
Same fp.Resp_2, "0600", "Resp_2, the fiscal status word"
Same fp.Resp_3, "7", "Resp_3"
Same fp.Resp_5, "100", "Resp_5"
Same fp.Resp_12, "50", "Resp_12"
Same fp.Resp_14, "8", "Resp_14"
Same fp.Resp_15, "", "Resp_15, not in the reply"
Check Left(fp.Resp, 1) = Chr(2), "Resp holds the reply frame"
Same fp.Resp, fp.Entrada, "Resp is a copy of Entrada"
Check fp.EstadoImpresora_7, "EstadoImpresora_7 (0080)"
Check fp.EstadoFiscal_9, "EstadoFiscal_9 (0600)"
Check fp.EstadoFiscal_10, "EstadoFiscal_10 (0600)"
Check Not fp.EstadoImpresora_0, "EstadoImpresora_0"
Check Not fp.EstadoImpresora_8, "EstadoImpresora_8"
Check Not fp.EstadoImpresora_15, "EstadoImpresora_15"
Check Not fp.EstadoFiscal_0, "EstadoFiscal_0"
Check Not fp.EstadoFiscal_8, "EstadoFiscal_8"
Check Not fp.EstadoFiscal_11, "EstadoFiscal_11"
Check Not fp.EstadoFiscal_15, "EstadoFiscal_15"
If vs90 Then
  Same fp.TotalBases, 350, "TotalBases: fields 5, 6, 9 and 12"
  Same fp.TotalImpuestos, 24, "TotalImpuestos: fields 8, 11 and 14"
End If

' The payment, then the closing.
monto = "10"
ok = fp.PagoCF(monto)
Check ok, "PagoCF returns True"
Same monto, "1000", "Monto of the payment written back"
ok = fp.CerrarCF()
Check ok, "CerrarCF returns True"
Same Left(Body(fp), 1), "E", "CerrarCF body"

' The serial number: command byte 0x80, the character of that byte in the ANSI code page.
ok = fp.ObtenerSerial()
Check ok, "ObtenerSerial returns True"
Same Body(fp), Chr(128), "ObtenerSerial body"

' An amount that cannot be scaled: error 100 before anything is sent.
Dim before, bad
before = fp.Salida
bad = "12a"
On Error Resume Next
ok = fp.PagoCF(bad)
Same Err.Number, 100, "error number of an amount that cannot be scaled"
Same Err.Source, "Error en trama de datos", "its source"
Err.Clear
On Error GoTo 0
Same fp.Salida, before, "nothing was sent"

If failures = 0 Then
  WScript.Echo "OK: " & progid & ": receipt printed and every check held"
  WScript.Quit 0
End If
WScript.Echo "FAILED: " & progid & ": " & failures & " check(s) failed"
WScript.Quit 1
