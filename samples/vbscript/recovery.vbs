' The demo's receipt (or the daily closing) with every step made safe against error 200:
' when the printer does not answer a command, the script asks the printer whether the
' command took effect, and goes on, sends it again, or stops, so that a receipt is never
' printed twice and never lost.
'
'   cscript //nologo recovery.vbs [PROGID [PORT [SALE]]]     default DAVEZAD.KR40, COM1
'
' SALE:
'   receipt    AbrirCF, two Item, PagoCF, CerrarCF (the default)
'   totalize   AbrirCF, two Item, TotalizarCF, which pays the rest in cash and closes
'              (VS90 only)
'   cancel     a receipt begun (AbrirCF, Item) and cancelled with CancelaCF, then the
'              receipt
'   z          the daily closing, CierreDiario "Z"
'
' Ends with exit code 0 and the line "The receipt was printed: number N." (or "The daily
' closing was done: number N."), 1 when it had to stop with the receipt (or the closing)
' not done, 2 when the control cannot be created, and 3 when nobody knows: the printer
' did not answer a command, nor the status requests after it, so the command may have been
' carried out or not. The script then says what to look at on the printer before selling
' again or running a closing.
'
' The recipe after error 200
' --------------------------
' Error 200 means only that no answer came in time: the printer may have carried the
' command out and lost its answer, or answered late, or never received it.
'
' 1. An error that came at once (well under the ten seconds of a whole wait) means the
'    port could not be used: nothing was sent. Send the command again.
' 2. Otherwise ask the printer at once with the status request ("8", FS, "N"; StatusIF
'    "N" on VS90), which changes nothing. No pause is needed before it: the request
'    itself waits up to ten seconds for its answer, the printer answers it only once it
'    is done with the failed command, and an answer to the failed command that comes
'    meanwhile is not taken for it: the control drops it (the printer repeats each
'    request's sequence byte in its answer, and the control has seen it do so twice in
'    a row), and a printer that does not repeat it is caught here: a status reply has
'    the command byte "8" in its head and fields 1 to 14. Anything else is the late
'    answer: ask again.
' 3. After three status requests without an answer (about thirty seconds), stop selling
'    on this printer and tell the operator that the outcome is unknown: the command may
'    have been carried out (a receipt printed and closed, a closing done) or not, and
'    only the printer can tell. Before selling again or running a closing, look at the
'    printer: the paper (was the receipt printed, was it closed with its total?), its
'    counters (the last receipt number, the receipts and closings of the day: StatusIF
'    or the X report) and whether a document is still open. Never take it as "not
'    printed": a receipt sold again, or a second closing, cannot be taken back.
' 4. Decide from the fields (field 3, the last receipt number, cannot tell: the printer
'    gives the number out when AbrirCF opens the receipt):
'      field 6   closings in the fiscal memory (the last closing's number)
'      field 7   fiscal receipts closed today (cancelled ones are not counted)
'      field 8   the document open: 0 none, 1 receipt, 2 credit note, 3 non-fiscal
'      field 9   its number, field 10 its amount to pay, field 11 what is paid
'    AbrirCF      field 8 is 1: it was opened, go on (its number is field 9);
'                 field 8 is 0: send it again
'    Item         field 10 changed since the last answer: it was sold, go on;
'                 unchanged: send it again
'    PagoCF       field 11 changed: it was paid, go on; unchanged: send it again
'    CerrarCF,    field 8 is 0 and field 7 one more than before the receipt: it was
'    TotalizarCF  closed, done; field 8 still 1 with the same number: send it again
'    CancelaCF    field 8 is 0 and field 7 as before the receipt: it was cancelled,
'                 done; field 8 still 1: send it again
'    CierreDiario field 6 one more than before: the closing was done; unchanged: send
'    "Z"          it again
'    Anything else (another document open, another receipt number) is not this sale:
'    cancel the receipt that is open and start the sale again, or stop.
' 5. Before sending a command again, assign its variables again: the failed call has
'    already scaled or prefixed them.
Option Explicit

Const kTries = 3           ' status requests, and sends of one command, before giving up

Dim progId, port, sale
progId = "DAVEZAD.KR40"
port = 1
sale = "receipt"
If WScript.Arguments.Count > 0 Then progId = WScript.Arguments(0)
If WScript.Arguments.Count > 1 Then port = CInt(WScript.Arguments(1))
If WScript.Arguments.Count > 2 Then sale = WScript.Arguments(2)

Dim fp
On Error Resume Next
Set fp = CreateObject(progId)
If Err.Number <> 0 Then
  WScript.Echo "Cannot create " & progId & " (error " & Err.Number & "): is it registered?"
  WScript.Quit 2
End If
On Error GoTo 0
fp.NPuerto = port
WScript.Echo progId & " on COM" & port & ": " & sale

' What the script knows of the printer, from its answers: kept up to date after every
' answered command, compared with the printer's status after error 200.
Dim receiptNumber    ' the open receipt's number (0: none)
Dim toPay            ' its amount to pay, in cents
Dim paid             ' what is paid of it, in cents
Dim receiptsToday    ' fiscal receipts closed today, read before the receipt
Dim closings         ' closings in the fiscal memory, read before the closing

' ---- The status request ----

' Sends the status request and leaves its fields in st(3) to st(14) (st(1), st(2) the
' status words). False when the printer did not answer, or answered with something that
' is not a status reply (a late answer to an earlier command).
Function AskStatus(st)
  Dim parts, last
  AskStatus = False
  On Error Resume Next
  fp.Salida = "8" & Chr(28) & "N"
  fp.Enviar
  If Err.Number <> 0 Then
    Err.Clear
    Exit Function
  End If
  On Error GoTo 0
  ' The head (STX, sequence byte, command byte "8"), then fields 1 to 14.
  parts = Split(fp.Entrada, Chr(28))
  If UBound(parts) <> 14 Then Exit Function
  If Len(parts(0)) <> 3 Or Right(parts(0), 1) <> "8" Then Exit Function
  last = parts(14)
  If InStr(last, Chr(3)) = 0 Then Exit Function
  parts(14) = Left(last, InStr(last, Chr(3)) - 1)
  st = parts
  AskStatus = True
End Function

' The printer's status after error 200: asks up to kTries times (each request waits up
' to ten seconds for its answer).
Function StatusAfterError(st)
  Dim try
  StatusAfterError = False
  For try = 1 To kTries
    If AskStatus(st) Then
      WScript.Echo "  the printer says: document " & st(8) & " number " & st(9) & ", to pay " & _
                   st(10) & ", paid " & st(11) & "; " & st(7) & " receipt(s) today, " & st(6) & _
                   " closing(s)"
      StatusAfterError = True
      Exit Function
    End If
    WScript.Echo "  no status yet (try " & try & " of " & kTries & ")"
  Next
End Function

' ---- One command ----

' Sends one command with its variables assigned afresh. Returns "done" (answered and
' carried out), "refused" (answered, not carried out, or another error), "not sent"
' (error 200 at once: the port could not be used) or "no answer" (error 200 after the
' whole wait, or an answer that cannot be read).
Function Send(what)
  Dim ok, started, took, number, a, b, c, d, e
  ok = False
  started = Timer
  On Error Resume Next
  Select Case what
    Case "AbrirCF"
      a = "Maria Perez" : b = "V-12345678"
      ok = fp.AbrirCF(a, b)
    Case "Item 1"
      a = "Cafe molido 500 g" : b = 0 : c = "2" : d = "4.75" : e = "16"
      ok = fp.Item(a, b, c, d, e)
    Case "Item 2"
      a = "Pan campesino" : b = 1 : c = "1" : d = "2.10" : e = "8"
      ok = fp.Item(a, b, c, d, e)
    Case "PagoCF"
      a = "15.00"
      ok = fp.PagoCF(a)
    Case "CerrarCF"
      ok = fp.CerrarCF()
    Case "TotalizarCF"
      ok = fp.TotalizarCF()
    Case "CancelaCF"
      ok = fp.CancelaCF()
    Case "CierreDiario Z"
      a = "Z"
      ok = fp.CierreDiario(a)
  End Select
  number = Err.Number
  Err.Clear
  On Error GoTo 0
  took = Timer - started
  If took < 0 Then took = took + 86400     ' Timer starts again at midnight
  If number = 200 Then
    If took < 5 Then
      Send = "not sent"
    Else
      Send = "no answer"
    End If
    WScript.Echo what & ": error 200 after " & FormatNumber(took, 1) & " s"
  ElseIf number = 13 Then
    ' The printer answered, but not with a reply the control can read: as error 200.
    WScript.Echo what & ": error 13, an answer that cannot be read"
    Send = "no answer"
  ElseIf number <> 0 Then
    WScript.Echo what & ": error " & number
    Send = "refused"
  ElseIf Not ok Then
    WScript.Echo what & ": refused by the printer (status words " & fp.Resp_1 & " " & fp.Resp_2 & ")"
    Send = "refused"
  Else
    WScript.Echo what & ": done (status words " & fp.Resp_1 & " " & fp.Resp_2 & ")"
    Send = "done"
    ' What the answer tells.
    Select Case what
      Case "AbrirCF"
        receiptNumber = CLng(fp.Resp_3) : toPay = 0 : paid = 0
      Case "Item 1", "Item 2"
        toPay = CLng(fp.Resp_3)
      Case "PagoCF"
        paid = paid + CLng(a)     ' a holds the payment as sent, in cents
      Case "CerrarCF", "TotalizarCF", "CancelaCF"
        receiptNumber = CLng(fp.Resp_3)
    End Select
  End If
End Function

' Whether a command that got no answer took effect, from the printer's status st:
' "carried out", "not carried out" or "not this sale".
Function TookEffect(what, st)
  Dim doc, number
  doc = CLng(st(8)) : number = CLng(st(9))
  TookEffect = "not this sale"
  Select Case what
    Case "AbrirCF"
      If doc = 1 Then
        TookEffect = "carried out"
        receiptNumber = number : toPay = CLng(st(10)) : paid = CLng(st(11))
      ElseIf doc = 0 Then
        TookEffect = "not carried out"
      End If
    Case "Item 1", "Item 2", "PagoCF"
      If doc = 1 And number = receiptNumber Then
        If (what = "PagoCF" And CLng(st(11)) <> paid) Or _
           (what <> "PagoCF" And CLng(st(10)) <> toPay) Then
          TookEffect = "carried out"
          toPay = CLng(st(10)) : paid = CLng(st(11))
        Else
          TookEffect = "not carried out"
        End If
      End If
    Case "CerrarCF", "TotalizarCF"
      If doc = 0 And CLng(st(7)) = receiptsToday + 1 Then
        TookEffect = "carried out"
      ElseIf doc = 1 And number = receiptNumber Then
        TookEffect = "not carried out"
      End If
    Case "CancelaCF"
      If doc = 0 And CLng(st(7)) = receiptsToday Then
        TookEffect = "carried out"
      ElseIf doc = 1 And number = receiptNumber Then
        TookEffect = "not carried out"
      End If
    Case "CierreDiario Z"
      If doc = 0 And CLng(st(6)) = closings + 1 Then
        TookEffect = "carried out"
      ElseIf doc = 0 And CLng(st(6)) = closings Then
        TookEffect = "not carried out"
      End If
  End Select
End Function

' Runs one step so that it takes effect exactly once. True when it did, False when it
' did not; when the printer answers neither the step nor the status requests after it,
' nobody knows, and the script ends with exit code 3 (Unknown).
Function Safely(what)
  Dim try, st, verdict
  Safely = False
  For try = 1 To kTries
    Select Case Send(what)
      Case "done"
        Safely = True
        Exit Function
      Case "refused"
        Exit Function
      Case "not sent"
        WScript.Echo "  nothing was sent: sending it again"
      Case "no answer"
        If Not StatusAfterError(st) Then Unknown what
        verdict = TookEffect(what, st)
        WScript.Echo "  " & what & ": " & verdict
        If verdict = "carried out" Then
          If what = "CerrarCF" Or what = "TotalizarCF" Or what = "CancelaCF" Then
            receiptNumber = CLng(st(3))
          End If
          Safely = True
          Exit Function
        End If
        If verdict = "not this sale" Then Exit Function
        WScript.Echo "  sending it again"
    End Select
  Next
End Function

' ---- The sale ----

Sub Fail(why)
  WScript.Echo why
  WScript.Quit 1
End Sub

' The printer answered neither the command `what` nor the status requests after it: it
' may have carried the command out or not. What to look at before going on.
Sub Unknown(what)
  WScript.Echo "  the printer does not answer: stop selling on it and tell the operator"
  WScript.Echo "The outcome is unknown: the printer did not answer " & what & ", nor the status " & _
               "requests after it; it may have carried it out."
  If what = "CierreDiario Z" Then
    WScript.Echo "Before running a closing again, look at the printer: the paper (was the Z " & _
                 "report printed?) and its counters (the closings in the fiscal memory: " & _
                 "StatusIF or the X report)."
  Else
    WScript.Echo "Before selling again or running a closing, look at the printer: the paper " & _
                 "(was the receipt printed, and closed with its total?), its counters (the " & _
                 "last receipt number and the receipts of the day: StatusIF or the X report) " & _
                 "and whether a receipt is still open."
  End If
  WScript.Quit 3
End Sub

' Before the sale: the printer answers, and nothing is left open from before. Asking
' twice also shows the control that this printer repeats the request's sequence byte in
' its answers (two answers in a row that do), which is how it tells a late answer to an
' earlier command from the one it waits for.
Dim st, ask
For ask = 1 To 2
  If Not AskStatus(st) Then
    If Not StatusAfterError(st) Then Fail "The printer does not answer."
  End If
Next
If CLng(st(8)) = 1 Or CLng(st(8)) = 2 Then
  WScript.Echo "A fiscal document " & st(9) & " is open from before: cancelling it"
  receiptNumber = CLng(st(9))
  receiptsToday = CLng(st(7))
  If Not Safely("CancelaCF") Then Fail "The open document could not be cancelled."
  If Not AskStatus(st) Then Fail "The printer does not answer."
ElseIf CLng(st(8)) = 3 Then
  Fail "A non-fiscal document is open: close it (CerrarDNF) first."
End If
receiptsToday = CLng(st(7))
closings = CLng(st(6))

Sub Receipt(closing)
  If Not Safely("AbrirCF") Then Fail "The receipt was not printed."
  If Not Safely("Item 1") Then Fail "The receipt was not printed."
  If Not Safely("Item 2") Then Fail "The receipt was not printed."
  If closing = "TotalizarCF" Then
    If Not Safely("TotalizarCF") Then Fail "The receipt was not printed."
  Else
    If Not Safely("PagoCF") Then Fail "The receipt was not printed."
    If Not Safely("CerrarCF") Then Fail "The receipt was not printed."
  End If
  WScript.Echo "The receipt was printed: number " & receiptNumber & "."
End Sub

Select Case sale
  Case "receipt"
    Receipt "CerrarCF"
  Case "totalize"
    Receipt "TotalizarCF"
  Case "cancel"
    If Not Safely("AbrirCF") Then Fail "The receipt was not begun."
    If Not Safely("Item 1") Then Fail "The receipt was not begun."
    If Not Safely("CancelaCF") Then Fail "The receipt was not cancelled."
    WScript.Echo "The receipt " & receiptNumber & " was cancelled."
    Receipt "CerrarCF"
  Case "z"
    If Not Safely("CierreDiario Z") Then Fail "The daily closing was not done."
    If Not AskStatus(st) Then
      WScript.Echo "The daily closing was done; the printer did not answer the status " & _
                   "request that gives its number."
      WScript.Quit 0
    End If
    WScript.Echo "The daily closing was done: number " & st(6) & "."
  Case Else
    Fail "Unknown sale " & sale & ": receipt, totalize, cancel or z."
End Select
WScript.Quit 0
