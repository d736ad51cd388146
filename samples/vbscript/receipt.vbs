' The demo's receipt: one fiscal receipt for a customer, two items, the subtotal, a cash
' payment and the closing, then the printer's serial number, through a control created by
' its programmatic identifier (late binding).
'
'   cscript //nologo receipt.vbs [PROGID [PORT]]     default DAVEZAD.KR40 on COM1
'
' Every command returns True when the printer carried it out, False when the printer
' refused it (the top bit of a status word is set); a printer that does not answer raises
' error 200. The script stops at the first step that did not succeed and ends with exit
' code 1; 0 when the receipt was printed.
Option Explicit

Dim progId, port
progId = "DAVEZAD.KR40"
port = 1
If WScript.Arguments.Count > 0 Then progId = WScript.Arguments(0)
If WScript.Arguments.Count > 1 Then port = CInt(WScript.Arguments(1))

On Error Resume Next
Dim fp
Set fp = CreateObject(progId)
If Err.Number <> 0 Then
  WScript.Echo "Cannot create " & progId & " (error " & Err.Number & "): is it registered?"
  WScript.Quit 2
End If
fp.NPuerto = port               ' the printer's serial port, 9600,n,8,1

' What one step gave; ends the script when it did not succeed. A command that raised an
' error delivers no result, so each call below sets ok to False first.
Sub Check(command, ok)
  If Err.Number <> 0 Then
    WScript.Echo command & ": error " & Err.Number & " (" & Err.Source & "): " & Err.Description
    If Err.Number = 200 Then
      WScript.Echo "  The printer did not answer. Before repeating " & command & ", ask it for"
      WScript.Echo "  its state and compare (see the reference manual, error 200)."
    End If
    Err.Clear
    WScript.Echo "The receipt was not printed."
    WScript.Quit 1
  End If
  If Not ok Then
    WScript.Echo command & ": refused by the printer (status words " & fp.Resp_1 & " " & _
                 fp.Resp_2 & ")"
    WScript.Echo "The receipt was not printed."
    WScript.Quit 1
  End If
  WScript.Echo command & ": done (status words " & fp.Resp_1 & " " & fp.Resp_2 & ")"
End Sub

Dim ok

' 1. Open the receipt for a customer: name and tax number; the other fields left out.
Dim customer, taxNumber
customer = "Maria Perez"
taxNumber = "V-12345678"
ok = False : ok = fp.AbrirCF(customer, taxNumber)
Check "AbrirCF", ok

' 2. Two items: description, attribute (0 plain, 1 with the printer's first attribute),
'    quantity, unit price, tax rate in percent. The amounts come back scaled to the
'    printer's implied decimals: assign them afresh for every call.
Dim description, attribute, quantity, price, rate
description = "Cafe molido 500 g" : attribute = 0
quantity = "2" : price = "4.75" : rate = "16"
ok = False : ok = fp.Item(description, attribute, quantity, price, rate)
Check "Item", ok
WScript.Echo "  sent as quantity " & quantity & ", price " & price & ", rate " & rate

description = "Pan campesino" : attribute = 1
quantity = "1" : price = "2.10" : rate = "8"
ok = False : ok = fp.Item(description, attribute, quantity, price, rate)
Check "Item", ok

' 3. The subtotal, as the printer reports it.
ok = False : ok = fp.SubTotal()
Check "SubTotal", ok
WScript.Echo "  subtotal: " & fp.Resp_3

' 4. The customer pays 15.00 in cash.
Dim payment
payment = "15.00"
ok = False : ok = fp.PagoCF(payment)
Check "PagoCF", ok

' 5. Close the receipt: the printer prints the totals and keeps it in its fiscal memory.
ok = False : ok = fp.CerrarCF()
Check "CerrarCF", ok

' 6. The printer's serial number.
ok = False : ok = fp.ObtenerSerial()
Check "ObtenerSerial", ok
WScript.Echo "  serial number: " & fp.Resp_3

WScript.Echo "The receipt was printed."
WScript.Quit 0
