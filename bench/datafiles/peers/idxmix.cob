      *> Mixed work on an indexed file, as the bench's project program does: N/10 records into a new file, then
      *> N operations open I-O; of every five, three WRITEs of new keys, a REWRITE and a DELETE of earlier keys.
      *> key(i) = (i * 618033 + 12345) mod 10^9; the earlier key of operation i is key((i * 7919 + 13) mod next),
      *> next being the number of keys written so far. A REWRITE or DELETE of a deleted key answers 23.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. idxmix.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT IDX ASSIGN TO DYNAMIC WS-PATH
               ORGANIZATION IS INDEXED ACCESS MODE IS RANDOM
               RECORD KEY IS IDX-KEY FILE STATUS IS WS-STATUS.
       DATA DIVISION.
       FILE SECTION.
       FD IDX.
       01 IDX-REC.
          05 IDX-KEY  PIC 9(10).
          05 IDX-MARK PIC X.
          05 IDX-DATA PIC X(89).
       WORKING-STORAGE SECTION.
       01 WS-PATH    PIC X(256).
       01 WS-ARG     PIC X(20).
       01 WS-STATUS  PIC XX.
       01 WS-COUNT   PIC 9(9) COMP-5.
       01 WS-BASE    PIC 9(9) COMP-5.
       01 WS-NEXT    PIC 9(18) COMP-5.
       01 WS-I       PIC 9(9) COMP-5.
       01 WS-KIND    PIC 9(9) COMP-5.
       01 WS-T       PIC 9(18) COMP-5.
       01 WS-Q       PIC 9(18) COMP-5.
       01 WS-K       PIC 9(18) COMP-5.
       01 WS-J       PIC 9(18) COMP-5.
       01 WS-MISSING PIC 9(9) COMP-5 VALUE 0.
       01 WS-LETTERS PIC X(26) VALUE "abcdefghijklmnopqrstuvwxyz".
       PROCEDURE DIVISION.
           ACCEPT WS-PATH FROM ARGUMENT-VALUE
           ACCEPT WS-ARG FROM ARGUMENT-VALUE
           COMPUTE WS-COUNT = FUNCTION NUMVAL(WS-ARG)
           DIVIDE WS-COUNT BY 10 GIVING WS-BASE
           OPEN OUTPUT IDX
           MOVE "x" TO IDX-MARK
           MOVE ALL "x" TO IDX-DATA
           PERFORM VARYING WS-NEXT FROM 0 BY 1 UNTIL WS-NEXT >= WS-BASE
               MOVE WS-NEXT TO WS-J
               PERFORM KEY-OF-J
               WRITE IDX-REC
               IF WS-STATUS NOT = "00"
                   DISPLAY "write " WS-NEXT " status " WS-STATUS
                   STOP RUN RETURNING 1
               END-IF
           END-PERFORM
           CLOSE IDX
           OPEN I-O IDX
           PERFORM VARYING WS-I FROM 0 BY 1 UNTIL WS-I >= WS-COUNT
               DIVIDE WS-I BY 5 GIVING WS-Q REMAINDER WS-KIND
               IF WS-KIND < 3
                   MOVE WS-NEXT TO WS-J
                   PERFORM KEY-OF-J
                   ADD 1 TO WS-NEXT
                   MOVE "x" TO IDX-MARK
                   WRITE IDX-REC
                   IF WS-STATUS NOT = "00"
                       DISPLAY "write " WS-I " status " WS-STATUS
                       STOP RUN RETURNING 1
                   END-IF
               ELSE
                   COMPUTE WS-T = WS-I * 7919 + 13
                   DIVIDE WS-T BY WS-NEXT GIVING WS-Q REMAINDER WS-J
                   PERFORM KEY-OF-J
                   DIVIDE WS-I BY 26 GIVING WS-Q REMAINDER WS-T
                   MOVE WS-LETTERS(WS-T + 1:1) TO IDX-MARK
                   IF WS-KIND = 3
                       REWRITE IDX-REC
                   ELSE
                       DELETE IDX
                   END-IF
                   IF WS-STATUS = "23"
                       ADD 1 TO WS-MISSING
                   ELSE
                       IF WS-STATUS NOT = "00"
                           DISPLAY "change " WS-I " status " WS-STATUS
                           STOP RUN RETURNING 1
                       END-IF
                   END-IF
               END-IF
           END-PERFORM
           CLOSE IDX
           DISPLAY WS-MISSING " not found"
           STOP RUN.
       KEY-OF-J.
           COMPUTE WS-T = WS-J * 618033 + 12345
           DIVIDE WS-T BY 1000000000 GIVING WS-Q REMAINDER WS-K
           MOVE WS-K TO IDX-KEY.
