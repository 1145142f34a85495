VELT report of @AAAAAAAAA: sessions that followed each other too soon

Node               Session            Next session       Pause (s)
<---------------------------------------------------------------------------->
@DDDDDDDDDDDDDDDDD @EEEEEEE-@FFFFFFF  @GGGGGGG-@HHHHHHH  @IIIII
<---------------------------------------------------------------------------->

Events: @BBBBB
REPORT_TIME: @CCCCC
