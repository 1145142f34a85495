Reconnect report for @AAAAAAAAA, @BBB events, minimum pause @CCCC s
<---------------------------------------------------------------------------->
@DDDDDDDDDDDDDDDDD @EEEEEEE-@FFFFFFF @GGGGGGG-@HHHHHHH pause @IIIII
<---------------------------------------------------------------------------->
End of report
