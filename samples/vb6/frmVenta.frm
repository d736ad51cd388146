VERSION 5.00
Object = "{03CF699D-47F9-4E48-B095-710E6FC4DEC5}#2.0#0"; "DAVEZAD.OCX"
Begin VB.Form frmVenta
   Caption         =   "Venta"
   ClientHeight    =   3600
   ClientLeft      =   60
   ClientTop       =   345
   ClientWidth     =   6000
   LinkTopic       =   "Form1"
   ScaleHeight     =   3600
   ScaleWidth      =   6000
   StartUpPosition =   3  'Windows Default
   Begin DAVEZAD.KR40 Impresora
      Left            =   240
      Top             =   240
      _ExtentX        =   847
      _ExtentY        =   847
      NPuerto         =   1
   End
   Begin VB.CommandButton cmdImprimir
      Caption         =   "Imprimir recibo"
      Height          =   495
      Left            =   960
      TabIndex        =   0
      Top             =   240
      Width           =   2295
   End
   Begin VB.ListBox lstLog
      Height          =   2595
      Left            =   240
      TabIndex        =   1
      Top             =   840
      Width           =   5535
   End
End
Attribute VB_Name = "frmVenta"
Attribute VB_GlobalNameSpace = False
Attribute VB_Creatable = False
Attribute VB_PredeclaredId = True
Attribute VB_Exposed = False
' The demo's receipt in VB6, with the KR40 control of DAVEZAD.OCX placed on the form
' (Project > Components > "DAVEZAD Protocolo Fiscal 1.01"). The control is invisible while
' the program runs. NOT RUN HERE: there is no VB6 on the build machine; the same calls
' run in samples/vbscript/receipt.vbs, which the tests run under Wine.
'
' VB6 programs are 32-bit: they take dist\win32\DAVEZAD.OCX. The designer needs the
' library registered (regsvr32); the compiled Venta.exe can also run side by side, with
' DAVEZAD.OCX, DAVEZAD.manifest and Venta.exe.manifest (dist\win32\SampleApp.exe.manifest,
' renamed) in its folder (docs/side-by-side.md).
Option Explicit

Private stepName As String

Private Sub Say(ByVal text As String)
    lstLog.AddItem text
End Sub

' What one step gave; False when it did not succeed.
Private Function Done(ByVal ok As Boolean) As Boolean
    If ok Then
        Say stepName & ": done (status words " & Impresora.Resp_1 & " " & Impresora.Resp_2 & ")"
    Else
        Say stepName & ": refused by the printer (status words " & Impresora.Resp_1 & " " & _
            Impresora.Resp_2 & ")"
    End If
    Done = ok
End Function

Private Sub cmdImprimir_Click()
    lstLog.Clear
    On Error GoTo Failed

    ' 1. Open the receipt for a customer; the other fields are left out.
    Dim customer As String, taxNumber As String
    customer = "Maria Perez"
    taxNumber = "V-12345678"
    stepName = "AbrirCF"
    If Not Done(Impresora.AbrirCF(customer, taxNumber)) Then Exit Sub

    ' 2. Two items. Every parameter is ByRef: the amounts come back scaled.
    Dim description As String, attribute As Integer
    Dim quantity As String, price As String, rate As String
    description = "Cafe molido 500 g": attribute = 0
    quantity = "2": price = "4.75": rate = "16"
    stepName = "Item"
    If Not Done(Impresora.Item(description, attribute, quantity, price, rate)) Then Exit Sub
    Say "  sent as quantity " & quantity & ", price " & price & ", rate " & rate

    description = "Pan campesino": attribute = 1
    quantity = "1": price = "2.10": rate = "8"
    If Not Done(Impresora.Item(description, attribute, quantity, price, rate)) Then Exit Sub

    ' 3. The subtotal, as the printer reports it.
    stepName = "SubTotal"
    If Not Done(Impresora.SubTotal()) Then Exit Sub
    Say "  subtotal: " & Impresora.Resp_3

    ' 4. A cash payment of 15.00.
    Dim payment As String
    payment = "15.00"
    stepName = "PagoCF"
    If Not Done(Impresora.PagoCF(payment)) Then Exit Sub

    ' 5. Close the receipt.
    stepName = "CerrarCF"
    If Not Done(Impresora.CerrarCF()) Then Exit Sub

    ' 6. The printer's serial number.
    stepName = "ObtenerSerial"
    If Not Done(Impresora.ObtenerSerial()) Then Exit Sub
    Say "  serial number: " & Impresora.Resp_3
    Say "The receipt was printed."
    Exit Sub

Failed:
    If Err.Number = 200 Then
        ' The printer did not answer: it may or may not have carried out the command.
        ' Ask it for its state and compare before repeating (reference manual, error 200).
        Say stepName & ": the printer did not answer (error 200, " & Err.Source & ")"
    Else
        Say stepName & ": error " & Err.Number & " (" & Err.Source & "): " & Err.Description
    End If
    Say "The receipt was not printed."
End Sub
