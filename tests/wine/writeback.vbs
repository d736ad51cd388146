' By-reference arguments from a script: a variable the method changes receives the
' method's value as the declared type, also when the call then fails; a variable the
' method leaves alone keeps its type and its value.
'
'   cscript //nologo writeback.vbs PROGID PORT
'
' PORT is a COM port where nothing is: every command that gets as far as sending fails
' at once with error 200, after its arguments were normalised. Prints "OK: ..." and exits
' 0 when every check held, "FAILED: ..." and exit code 1 otherwise.

Dim progid, fp, n, t, e, m, c, d, ta, r, x, z
progid = WScript.Arguments(0)
Set fp = CreateObject(progid)
fp.NPuerto = CInt(WScript.Arguments(1))

' Runs one call that must fail with `number` (0: must succeed).
Sub Expect(number, what)
  If Err.Number <> number Then
    failures = failures + 1
    WScript.Echo "  check failed: " & what & ": error " & Err.Number & ", want " & number
  End If
  Err.Clear
End Sub

On Error Resume Next

' Left alone: a number passed for a text keeps its type.
n = 5
fp.TextoDNF n
Expect 200, "TextoDNF"
Same TypeName(n), "Integer", "TextoDNF left its argument's type"
Same n, 5, "TextoDNF left its argument's value"

' A prefix is written back (the call fails afterwards); efecto, left alone, stays a text.
t = "Pan"
e = "1"
fp.ExtraItem t, e
Expect 200, "ExtraItem"
Same t, Chr(241) & "Pan", "ExtraItem prefixed its text"
Same TypeName(e), "String", "ExtraItem left efecto's type"

' A number that the method scales comes back as the scaled text.
m = 12.5
fp.PagoCF m
Expect 200, "PagoCF"
Same TypeName(m), "String", "PagoCF wrote back a text"
Same m, "1250", "PagoCF wrote back the scaled amount"

' Item scales Cant, Monto and Tasa; Des without a prefix and efecto stay as they were.
d = "Agua"
e = 0
c = 1
m = "2.5"
ta = "16"
fp.Item d, e, c, m, ta
Expect 200, "Item"
Same c, "1000", "Item scaled Cant"
Same m, "250", "Item scaled Monto"
Same ta, "1600", "Item scaled Tasa"
Same d, "Agua", "Item left Des"
Same TypeName(e), "Integer", "Item left efecto's type"

' A failure in the middle: what was scaled before it stays written back.
c = "2"
m = "abc"
ta = 7
fp.Item d, e, c, m, ta
Expect 100, "Item with an amount that cannot be scaled"
Same c, "2000", "Cant scaled before the failure"
Same m, "abc", "the failing Monto kept"
Same TypeName(ta), "Integer", "Tasa, never reached, kept its type"

' Empty texts become the empty-field mark; given texts stay.
r = ""
x = Empty
z = "J-1"
fp.AbrirCF r, z, x
Expect 200, "AbrirCF"
Same r, DEL, "AbrirCF marked an empty Razon"
Same x, DEL, "AbrirCF marked an empty Tipo"
Same z, "J-1", "AbrirCF left Rif"

If progid = "DAVEZAD.VS90" Then
  t = "N"
  fp.StatusTM t
  Expect 200, "StatusTM"
  Same Len(t), 2, "StatusTM wrote two characters"
  Same Asc(Left(t, 1)) + Asc(Right(t, 1)), 0, "both of code 0"
End If

On Error GoTo 0
If failures = 0 Then
  WScript.Echo "OK: " & progid & " writes back what its methods change, and only that"
  WScript.Quit 0
End If
WScript.Echo "FAILED: " & progid & ": " & failures & " check(s)"
WScript.Quit 1
