' Sample point-of-sale script: prints one fiscal receipt on the printer attached to COM1
' through the KR40 control of DAVEZAD.OCX, and shows what each call returned.
'
'   cscript //nologo receipt.vbs
'
' Every command method builds one command for the printer, sends it and waits for the
' answer; it returns True unless the printer or fiscal status word reports an error.
' What the printer answered is left in Resp (the whole reply), Resp_1 to Resp_15 (its
' fields: Resp_1 the printer status word, Resp_2 the fiscal status word) and the flags
' EstadoImpresora_0 to _15 and EstadoFiscal_0 to _15. Every parameter is passed by
' reference: amounts come back scaled to the printer's implied decimals.
Option Explicit

Dim fp
Set fp = CreateObject("DAVEZAD.KR40")
fp.NPuerto = 1                 ' the serial port of the printer (9600,n,8,1)

' Shows a text with its control characters as <hh> (the frames hold STX, FS, ETX ...).
Function Shown(text)
  Dim i, c
  Shown = ""
  For i = 1 To Len(text)
    c = Asc(Mid(text, i, 1))
    If c < 32 Or c > 126 Then
      Shown = Shown & "<" & Right("0" & Hex(c), 2) & ">"
    Else
      Shown = Shown & Mid(text, i, 1)
    End If
  Next
End Function

' What a command returned, and what the printer answered to it.
Sub Report(command, result)
  WScript.Echo command & " returned " & result
  WScript.Echo "    sent:     " & Shown(fp.Salida)
  WScript.Echo "    answered: " & Shown(fp.Resp)
  WScript.Echo "    printer status " & fp.Resp_1 & ", fiscal status " & fp.Resp_2
End Sub

Dim ok, failed
failed = False
On Error Resume Next            ' a printer that does not answer raises error 200

' 0. The shop's name on top of every document (centred: attribute 4) and a footer line.
'    The printer keeps them until they are programmed again.
Dim lineNumber, lineText, centred
lineNumber = "1"
lineText = "CAFE DEMO, C.A."
centred = 4
ok = fp.Encabezados(lineNumber, lineText, centred)
Report "Encabezados", ok
lineText = "Gracias por su compra"
ok = fp.PiePagina(lineNumber, lineText)
Report "PiePagina", ok

' 1. Open the fiscal receipt for a customer (name and tax number; the rest left out).
Dim customer, taxNumber
customer = "Maria Perez"
taxNumber = "V-12345678"
ok = fp.AbrirCF(customer, taxNumber)
Report "AbrirCF", ok

' 2. Sell two items: description, attribute (0 plain, 1 bold), quantity, unit price,
'    tax rate in percent. The control scales the amounts in the caller's variables.
Dim description, attribute, quantity, price, rate
description = "Cafe molido 500 g"
attribute = 0
quantity = "2"
price = "4.75"
rate = "16"
ok = fp.Item(description, attribute, quantity, price, rate)
Report "Item", ok
WScript.Echo "    quantity now " & quantity & ", price " & price & ", rate " & rate

description = "Pan campesino"
attribute = 1                   ' printed in bold
quantity = "1"
price = "2.10"
rate = "8"
ok = fp.Item(description, attribute, quantity, price, rate)
Report "Item", ok

' 3. Ask the printer for the subtotal: the amount to pay (taxes included) in cents.
ok = fp.SubTotal()
Report "SubTotal", ok
WScript.Echo "    to pay: " & fp.Resp_3 & " (cents), of which taxes at the first rate " & fp.Resp_8

' 4. The customer pays 15.00 in cash.
Dim payment
payment = "15.00"
ok = fp.PagoCF(payment)
Report "PagoCF", ok
WScript.Echo "    still to pay: " & fp.Resp_3 & ", change: " & fp.Resp_4

' 5. Close the receipt: the printer prints the totals and stores it in its fiscal memory.
ok = fp.CerrarCF()
Report "CerrarCF", ok
WScript.Echo "    receipt number: " & fp.Resp_3

' 6. The printer's serial number, for the end-of-day report.
ok = fp.ObtenerSerial()
Report "ObtenerSerial", ok
WScript.Echo "    serial number: " & fp.Resp_3

If Err.Number <> 0 Then
  WScript.Echo "Error " & Err.Number & " (" & Err.Source & "): " & Err.Description
  failed = True
End If
If fp.EstadoImpresora_15 Or fp.EstadoFiscal_15 Then
  WScript.Echo "The printer reported an error in its status words."
  failed = True
End If

If failed Then
  WScript.Echo "The receipt was not printed."
  WScript.Quit 1
End If
WScript.Echo "The receipt was printed."
WScript.Quit 0
