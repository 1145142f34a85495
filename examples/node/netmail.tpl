Hello,

this is the robot of this node. On @AAAAAAAAA your system called us again
sooner than we can take. Your session, the next one, and the pause (s):
<---------------------------------------------------------------------------->
  @DDDDDDDDDDDDDDDD  @EEEEEEE-@FFFFFFF  @GGGGGGG-@HHHHHHH  @IIIII
<---------------------------------------------------------------------------->
Please leave at least this many seconds between the end of one session with
us and the start of the next: @CCCCC

Thank you,
the VELT robot
