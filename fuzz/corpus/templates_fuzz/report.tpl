Date: @AAAAAAAAA  Found: @BBB  Limit: @CCCCC
<---------------------------------------------------------------------------->
@DDDDDDDDDDDDDD @EEEEEEE @FFFFFFF @GGGGGGG @HHHHHHH @IIIII
<---------------------------------------------------------------------------->
Total @BB @AAAAAAA @@x @
