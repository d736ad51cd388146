' The older library (TRUVO_FISCAL) beside the newer one (DAVEZAD), through the late-bound
' interface: the nine methods whose commands differ, each called with the same arguments
' on an older and on a newer object and the command bodies compared (Salida after the
' call), and the members the older library does not have.
'
'   cscript //nologo older_library.vbs
'
' All four objects talk to the simulated printer on COM1, which answers every command.
' Wine's script host ignores errors of a script, so the script gives its own verdict:
' the line "OK: ..." and exit code 0 when everything held, "FAILED: ..." and exit code 1
' otherwise.

' A call that went out: True, and this body.
Sub Sent(ok, fp, want, what)
  Check ok, what & " returns True"
  Same Body(fp), want, what & " body"
End Sub

' A call refused before anything was sent: False, and Salida still empty (the caller
' empties it first).
Sub Refused(ok, fp, what)
  Check Not ok, what & " returns False"
  Same fp.Salida, "", what & " sends nothing"
End Sub

' A late-bound call of a member the interface does not have: error 438, "Object doesn't
' support this property or method", and nothing sent.
Sub NoSuchMember(fp, what)
  Same Err.Number, 438, what & ": error number"
  Same fp.Salida, "", what & ": nothing sent"
  Err.Clear
End Sub

Dim ok
Dim newK, oldK, newV, oldV
Set newK = CreateObject("DAVEZAD.KR40")
Set oldK = CreateObject("TRUVO_FISCAL.KR40")
Set newV = CreateObject("DAVEZAD.VS90")
Set oldV = CreateObject("TRUVO_FISCAL.VS90")
newK.NPuerto = 1
oldK.NPuerto = 1
newV.NPuerto = 1
oldV.NPuerto = 1

' ---- KR40.ExtraItem: at most 40 characters in the older library, 50 in the newer ----
Dim t40, t41, t, efecto
t40 = "1234567890123456789012345678901234567890"
t41 = t40 & "1"
Same Len(t40), 40, "length of the 40-character text"
efecto = 0
t = t41
oldK.Salida = ""
ok = oldK.ExtraItem(t, efecto)
Refused ok, oldK, "older KR40.ExtraItem, 41 characters, efecto 0"
Same t, t41, "older KR40.ExtraItem leaves the refused text unchanged"
t = t41
ok = newK.ExtraItem(t, efecto)
Sent ok, newK, "A" & FS & t41, "newer KR40.ExtraItem, 41 characters, efecto 0"
t = t40
ok = oldK.ExtraItem(t, efecto)
Sent ok, oldK, "A" & FS & t40, "older KR40.ExtraItem, 40 characters, efecto 0"
' The limit of 20 characters with efecto 1 or 3 holds in the older library too.
efecto = 1
t = Left(t40, 21)
oldK.Salida = ""
ok = oldK.ExtraItem(t, efecto)
Refused ok, oldK, "older KR40.ExtraItem, 21 characters, efecto 1"
efecto = 3
t = Left(t40, 20)
ok = oldK.ExtraItem(t, efecto)
Sent ok, oldK, "A" & FS & Chr(249) & Left(t40, 20), "older KR40.ExtraItem, 20 characters, efecto 3"
Same t, Chr(249) & Left(t40, 20), "older KR40.ExtraItem writes the prefixed text back"

' ---- KR40.StatusIF: the older KR40 has VS90's; the newer KR40 has none ----
Dim tipo
tipo = "N"
ok = oldK.StatusIF(tipo)
Sent ok, oldK, "8" & FS & "N", "older KR40.StatusIF N"
Same tipo, "N", "older KR40.StatusIF leaves Tipo unchanged"
ok = newV.StatusIF(tipo)
Sent ok, newV, "8" & FS & "N", "newer VS90.StatusIF N"
Same Body(oldK), Body(newV), "older KR40.StatusIF sends what VS90.StatusIF sends"
newK.Salida = ""
On Error Resume Next
ok = newK.StatusIF(tipo)
NoSuchMember newK, "newer KR40.StatusIF"
On Error GoTo 0

' ---- KR40.DescuentoCF: the older name of KR40.DescuentopF ----
Dim pOld, pNew
pOld = "10"
pNew = "10"
ok = oldK.DescuentoCF(pOld)
Sent ok, oldK, "D" & FS & DEL & FS & "1000000000" & FS & "D", "older KR40.DescuentoCF 10"
Same pOld, "1000000000", "older KR40.DescuentoCF writes the scaled percentage back"
ok = newK.DescuentopF(pNew)
Sent ok, newK, "D" & FS & DEL & FS & "1000000000" & FS & "D", "newer KR40.DescuentopF 10"
Same Body(oldK), Body(newK), "older KR40.DescuentoCF sends what newer KR40.DescuentopF sends"
pOld = "0,5"
ok = oldK.DescuentoCF(pOld)
Sent ok, oldK, "D" & FS & DEL & FS & "50000000" & FS & "D", "older KR40.DescuentoCF 0,5"
Same pOld, "50000000", "older KR40.DescuentoCF writes 0,5 back scaled, no leading zero"
pNew = "10"
newK.Salida = ""
On Error Resume Next
ok = newK.DescuentoCF(pNew)
NoSuchMember newK, "newer KR40.DescuentoCF"
On Error GoTo 0

' ---- VS90.AbrirCF: KR40's eight fields in the older library, nine in the newer ----
Dim r1, r2, r3, want8
r1 = "Cliente": r2 = "": r3 = "F"
ok = oldV.AbrirCF(r1, r2, r3)
want8 = "@" & FS & "Cliente" & FS & DEL & FS & DEL & FS & DEL & FS & DEL & FS & DEL & FS & "F" & FS & DEL
Sent ok, oldV, want8, "older VS90.AbrirCF Cliente, empty Rif, Tipo F"
Same r2, DEL, "older VS90.AbrirCF writes the empty-field mark into Rif"
r1 = "Cliente": r2 = "": r3 = "F"
ok = newK.AbrirCF(r1, r2, r3)
Sent ok, newK, want8, "newer KR40.AbrirCF, same arguments"
r1 = "Cliente": r2 = "": r3 = "F"
ok = newV.AbrirCF(r1, r2, r3)
Sent ok, newV, want8 & FS & DEL, "newer VS90.AbrirCF, same arguments"
ok = oldV.AbrirCF()
Sent ok, oldV, "@" & FS & DEL & FS & DEL & FS & DEL & FS & DEL & FS & DEL & FS & DEL & FS & DEL & FS & DEL, _
  "older VS90.AbrirCF with no argument: eight empty fields"
ok = newV.AbrirCF()
Sent ok, newV, "@" & FS & DEL & FS & DEL & FS & DEL & FS & DEL & FS & DEL & FS & DEL & FS & DEL & FS & DEL & FS & DEL, _
  "newer VS90.AbrirCF with no argument: nine empty fields"

' ---- VS90.CancelaCF: KR40's in the older library ----
ok = oldV.CancelaCF()
Sent ok, oldV, "D" & FS & DEL & FS & "0" & FS & "C", "older VS90.CancelaCF"
ok = newK.CancelaCF()
Sent ok, newK, "D" & FS & DEL & FS & "0" & FS & "C", "newer KR40.CancelaCF"
ok = newV.CancelaCF()
Sent ok, newV, "D" & FS & "CANCELA" & FS & "0" & FS & "C" & FS & DEL, "newer VS90.CancelaCF"

' ---- VS90.CierreDiario: KR40's in the older library ----
tipo = "X"
ok = oldV.CierreDiario(tipo)
Sent ok, oldV, "9" & FS & "X" & FS & "P", "older VS90.CierreDiario X"
ok = newK.CierreDiario(tipo)
Sent ok, newK, "9" & FS & "X" & FS & "P", "newer KR40.CierreDiario X"
ok = newV.CierreDiario(tipo)
Sent ok, newV, "9" & FS & "X" & FS & "T", "newer VS90.CierreDiario X"
tipo = "Z"
ok = oldV.CierreDiario(tipo)
Sent ok, oldV, "9" & FS & "Z", "older VS90.CierreDiario Z"
ok = newK.CierreDiario(tipo)
Sent ok, newK, "9" & FS & "Z", "newer KR40.CierreDiario Z"
ok = newV.CierreDiario(tipo)
Sent ok, newV, "9" & FS & "Z" & FS & "T", "newer VS90.CierreDiario Z"
tipo = "x"
ok = oldV.CierreDiario(tipo)
Sent ok, oldV, "9" & FS & "Z", "older VS90.CierreDiario x (lower case): the Z closing"

' ---- VS90.DescuentoCF: the empty-field mark as description in the older library ----
pOld = "10"
ok = oldV.DescuentoCF(pOld)
Sent ok, oldV, "D" & FS & DEL & FS & "1000000000" & FS & "D", "older VS90.DescuentoCF 10"
Same pOld, "1000000000", "older VS90.DescuentoCF writes the scaled percentage back"
pNew = "10"
ok = newV.DescuentoCF(pNew)
Sent ok, newV, "D" & FS & "Descuento" & FS & "1000000000" & FS & "D", "newer VS90.DescuentoCF 10"
pNew = "10"
ok = newK.DescuentopF(pNew)
Same Body(oldV), Body(newK), "older VS90.DescuentoCF sends what newer KR40.DescuentopF sends"

' ---- VS90.PagoCF: KR40's in the older library ----
Dim monto
monto = "12.5"
ok = oldV.PagoCF(monto)
Sent ok, oldV, "D" & FS & DEL & FS & "1250" & FS & "T", "older VS90.PagoCF 12.5"
Same monto, "1250", "older VS90.PagoCF writes the scaled amount back"
monto = "12.5"
ok = newK.PagoCF(monto)
Sent ok, newK, "D" & FS & DEL & FS & "1250" & FS & "T", "newer KR40.PagoCF 12.5"
monto = "12.5"
ok = newV.PagoCF(monto)
Sent ok, newV, "D" & FS & "PAGOPARC" & FS & "1250" & FS & "T" & FS & DEL, "newer VS90.PagoCF 12.5"

' ---- VS90.ExtraItem: no FS "S" after the text in the older library ----
Dim v41
v41 = "V" & Mid(t41, 2)
efecto = 0
t = v41
ok = oldV.ExtraItem(t, efecto)
Sent ok, oldV, "A" & FS & v41, "older VS90.ExtraItem, 41 characters, efecto 0 (KR40's limit of 40 is not VS90's)"
t = v41
ok = newV.ExtraItem(t, efecto)
Sent ok, newV, "A" & FS & v41 & FS & "S", "newer VS90.ExtraItem, 41 characters, efecto 0"
Same Body(oldV), Left(Body(newV), Len(Body(newV)) - 2), "older VS90.ExtraItem sends the newer body minus FS and S"
' No short limit in VS90, in either library: 30 characters with efecto 3 go out.
efecto = 3
t = Left(t40, 30)
ok = oldV.ExtraItem(t, efecto)
Sent ok, oldV, "A" & FS & Chr(249) & Left(t40, 30), "older VS90.ExtraItem, 30 characters, efecto 3"
efecto = 0
t = t40 & t40
oldV.Salida = ""
ok = oldV.ExtraItem(t, efecto)
Refused ok, oldV, "older VS90.ExtraItem, 80 characters"

' ---- Members the older library does not have ----
pOld = "10"
oldK.Salida = ""
On Error Resume Next
ok = oldK.DescuentopF(pOld)
NoSuchMember oldK, "older KR40.DescuentopF"
Same pOld, "10", "older KR40.DescuentopF leaves the argument unchanged"
oldV.Salida = ""
ok = oldV.DescuentopF(pOld)
NoSuchMember oldV, "older VS90.DescuentopF with one argument"
Dim nomdesc, iva
nomdesc = "Promo": iva = "16"
ok = oldV.DescuentopF(nomdesc, pOld, iva)
NoSuchMember oldV, "older VS90.DescuentopF with three arguments"
tipo = "N"
ok = oldV.StatusTM(tipo)
NoSuchMember oldV, "older VS90.StatusTM"
Same tipo, "N", "older VS90.StatusTM leaves Tipo unchanged"
On Error GoTo 0
' The newer VS90 has both.
nomdesc = "Promo": pNew = "010": iva = "16"
ok = newV.DescuentopF(nomdesc, pNew, iva)
Sent ok, newV, "D" & FS & "Promo" & FS & "10" & FS & "P" & FS & "16", "newer VS90.DescuentopF"
tipo = "N"
ok = newV.StatusTM(tipo)
Sent ok, newV, Chr(5) & Chr(7), "newer VS90.StatusTM N"
' The older VS90 keeps its StatusIF.
tipo = "N"
ok = oldV.StatusIF(tipo)
Sent ok, oldV, "8" & FS & "N", "older VS90.StatusIF N"

If failures = 0 Then
  WScript.Echo "OK: the older library's classes differ from the newer ones as expected"
  WScript.Quit 0
End If
WScript.Echo "FAILED: " & failures & " check(s) failed"
WScript.Quit 1
