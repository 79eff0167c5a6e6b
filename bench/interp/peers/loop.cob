      *> The interpreter's loop compiled: N turns of a PERFORM of three binary statements, then a subtract and a
      *> test of the count (five binary statements and a PERFORM a turn). Prints the total (2 N) so that the other
      *> sides can be checked against it.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. loop.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 WS-ARG   PIC X(9).
       01 WS-N     PIC 9(9).
       01 WS-COUNT PIC 9(9) COMP-5.
       01 WS-TOTAL PIC 9(9) COMP-5.
       01 WS-SHOWN PIC 9(10).
       PROCEDURE DIVISION.
       MAIN-START.
           ACCEPT WS-ARG FROM ARGUMENT-VALUE
           MOVE WS-ARG TO WS-N
           MOVE WS-N TO WS-COUNT
           MOVE 0 TO WS-TOTAL.
       MAIN-LOOP.
           PERFORM STEP
           SUBTRACT 1 FROM WS-COUNT
           IF WS-COUNT > 0
               GO TO MAIN-LOOP
           END-IF
           MOVE WS-TOTAL TO WS-SHOWN
           DISPLAY WS-SHOWN
           STOP RUN.
       STEP.
           ADD 3 TO WS-TOTAL
           MULTIPLY 1 BY WS-TOTAL
           SUBTRACT 1 FROM WS-TOTAL.
