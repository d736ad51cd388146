' The older library (TRUVO_FISCAL) beside the newer one (DAVEZAD), through the late-bound
' interface of the script host: the members that one library has and the other does not
' are not found (error 438), send nothing and leave the script's variables alone. The
' bodies of the members that differ between the libraries are rows of the command-body
' table (tests/conformance/command_bodies.h, run by tests/wine/test_command_bodies.sh).
'
'   cscript //nologo older_library.vbs
'
' The objects' port is COM1, where the test puts a simulated printer. Wine's script host
' ignores errors of a script, so the script gives its own verdict: the line "OK: ..." and
' exit code 0 when everything held, "FAILED: ..." and exit code 1 otherwise.

' A late-bound call of a member the interface does not have: error 438, "Object doesn't
' support this property or method", and nothing sent.
Sub NoSuchMember(fp, what)
  Same Err.Number, 438, what & ": error number"
  Same fp.Salida, "", what & ": nothing sent"
  Err.Clear
End Sub

Dim ok, newK, oldK, newV, oldV
Set newK = CreateObject("DAVEZAD.KR40")
Set oldK = CreateObject("TRUVO_FISCAL.KR40")
Set newV = CreateObject("DAVEZAD.VS90")
Set oldV = CreateObject("TRUVO_FISCAL.VS90")
newK.NPuerto = 1
oldK.NPuerto = 1
newV.NPuerto = 1
oldV.NPuerto = 1

Dim p, tipo, nomdesc, iva
On Error Resume Next

' ---- The newer KR40 has no StatusIF, and DescuentopF where the older has DescuentoCF ----
tipo = "N"
ok = newK.StatusIF(tipo)
NoSuchMember newK, "newer KR40.StatusIF"
p = "10"
ok = newK.DescuentoCF(p)
NoSuchMember newK, "newer KR40.DescuentoCF"
Same p, "10", "newer KR40.DescuentoCF leaves the argument unchanged"

' ---- Members the older library does not have ----
ok = oldK.DescuentopF(p)
NoSuchMember oldK, "older KR40.DescuentopF"
Same p, "10", "older KR40.DescuentopF leaves the argument unchanged"
ok = oldV.DescuentopF(p)
NoSuchMember oldV, "older VS90.DescuentopF with one argument"
nomdesc = "Promo": iva = "16"
ok = oldV.DescuentopF(nomdesc, p, iva)
NoSuchMember oldV, "older VS90.DescuentopF with three arguments"
Same p, "10", "older VS90.DescuentopF leaves the argument unchanged"
ok = oldV.StatusTM(tipo)
NoSuchMember oldV, "older VS90.StatusTM"
Same tipo, "N", "older VS90.StatusTM leaves Tipo unchanged"
On Error GoTo 0

If failures = 0 Then
  WScript.Echo "OK: the members one library lacks are not found and send nothing"
  WScript.Quit 0
End If
WScript.Echo "FAILED: " & failures & " check(s) failed"
WScript.Quit 1
