      *> MOVE of an S9(9)V99 display value to $$$,$$$,$$9.99CR, N times over a table of 64 values (odd ones
      *> negative); with "copy" the same loop moves the value to a plain S9(9)V99 item instead, the loop's own
      *> cost. Prints the last edited value so that the project's side can be checked against it.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. numedit.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 WS-ARG   PIC X(32).
       01 WS-MODE  PIC X(8).
       01 WS-N     PIC 9(10) COMP-5.
       01 WS-I     PIC 9(10) COMP-5.
       01 WS-K     PIC 9(4) COMP-5.
       01 WS-W     PIC 9(18) COMP-5.
       01 WS-TABLE.
          05 WS-SRC PIC S9(9)V99 OCCURS 64.
       01 WS-ED    PIC $$$,$$$,$$9.99CR.
       01 WS-COPY  PIC S9(9)V99.
       PROCEDURE DIVISION.
           ACCEPT WS-ARG FROM ARGUMENT-VALUE
           MOVE FUNCTION NUMVAL(WS-ARG) TO WS-N
           ACCEPT WS-MODE FROM ARGUMENT-VALUE
           PERFORM VARYING WS-K FROM 1 BY 1 UNTIL WS-K > 64
               COMPUTE WS-W =
                   FUNCTION MOD(WS-K * 1234567891 + 987, 10000000000)
               COMPUTE WS-SRC(WS-K) = WS-W / 100
               IF FUNCTION MOD(WS-K, 2) = 1
                   COMPUTE WS-SRC(WS-K) = 0 - WS-SRC(WS-K)
               END-IF
           END-PERFORM
           MOVE 1 TO WS-K
           IF WS-MODE = "copy"
               PERFORM VARYING WS-I FROM 1 BY 1 UNTIL WS-I > WS-N
                   MOVE WS-SRC(WS-K) TO WS-COPY
                   ADD 1 TO WS-K
                   IF WS-K > 64
                       MOVE 1 TO WS-K
                   END-IF
               END-PERFORM
               MOVE WS-COPY TO WS-ED
           ELSE
               PERFORM VARYING WS-I FROM 1 BY 1 UNTIL WS-I > WS-N
                   MOVE WS-SRC(WS-K) TO WS-ED
                   ADD 1 TO WS-K
                   IF WS-K > 64
                       MOVE 1 TO WS-K
                   END-IF
               END-PERFORM
           END-IF
           DISPLAY WS-ED
           STOP RUN.
