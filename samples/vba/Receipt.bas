Attribute VB_Name = "Receipt"
' The demo's receipt in VBA (Excel, Access, Word), bound early through the type library.
' NOT RUN HERE: there is no Office on the build machine; the same calls run in
' samples/vbscript/receipt.vbs, which the tests run under Wine.
'
' Set-up, once:
'   1. Register DAVEZAD.OCX of Office's bitness from an administrator prompt: 32-bit Office
'      takes dist\win32\DAVEZAD.OCX (through C:\Windows\SysWOW64\regsvr32.exe on 64-bit
'      Windows), 64-bit Office dist\win64\DAVEZAD.OCX (C:\Windows\System32\regsvr32.exe).
'   2. In the VBA editor: Tools > References, tick "DAVEZAD Protocolo Fiscal 1.01".
'   3. Import this file (File > Import File) and run PrintReceipt.
'
' Every parameter is ByRef and of the declared type, so the variables are declared As
' String and As Integer; amounts come back scaled to the printer's implied decimals.
Option Explicit

Private fp As DAVEZAD.KR40
Private stepName As String

Public Sub PrintReceipt()
    Set fp = CreateObject("DAVEZAD.KR40")
    fp.NPuerto = 1                      ' COM1, 9600,n,8,1

    On Error GoTo Failed

    ' 1. Open the receipt for a customer; the other fields are left out.
    Dim customer As String, taxNumber As String
    customer = "Maria Perez"
    taxNumber = "V-12345678"
    stepName = "AbrirCF"
    If Not fp.AbrirCF(customer, taxNumber) Then GoTo Refused

    ' 2. Two items: description, attribute, quantity, unit price, tax rate in percent.
    Dim description As String, attribute As Integer
    Dim quantity As String, price As String, rate As String
    description = "Cafe molido 500 g": attribute = 0
    quantity = "2": price = "4.75": rate = "16"
    stepName = "Item"
    If Not fp.Item(description, attribute, quantity, price, rate) Then GoTo Refused
    Debug.Print "sent as quantity "; quantity; ", price "; price; ", rate "; rate

    description = "Pan campesino": attribute = 1
    quantity = "1": price = "2.10": rate = "8"
    If Not fp.Item(description, attribute, quantity, price, rate) Then GoTo Refused

    ' 3. The subtotal, as the printer reports it.
    stepName = "SubTotal"
    If Not fp.SubTotal() Then GoTo Refused
    Debug.Print "subtotal: "; fp.Resp_3

    ' 4. A cash payment of 15.00.
    Dim payment As String
    payment = "15.00"
    stepName = "PagoCF"
    If Not fp.PagoCF(payment) Then GoTo Refused

    ' 5. Close the receipt.
    stepName = "CerrarCF"
    If Not fp.CerrarCF() Then GoTo Refused

    ' 6. The printer's serial number.
    stepName = "ObtenerSerial"
    If Not fp.ObtenerSerial() Then GoTo Refused
    Debug.Print "serial number: "; fp.Resp_3

    MsgBox "The receipt was printed."
    Exit Sub

Refused:
    MsgBox stepName & " was refused by the printer (status words " & fp.Resp_1 & " " & _
           fp.Resp_2 & ").", vbExclamation
    Exit Sub

Failed:
    If Err.Number = 200 Then
        ' The printer did not answer: it may or may not have carried out the command.
        ' Ask it for its state and compare before repeating (reference manual, error 200).
        MsgBox stepName & ": the printer did not answer (error 200, " & Err.Source & ").", _
               vbCritical
    Else
        MsgBox stepName & ": error " & Err.Number & " (" & Err.Source & "): " & _
               Err.Description, vbCritical
    End If
End Sub
