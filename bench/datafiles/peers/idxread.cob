      *> Reads an indexed file written by idxwrite in key order and checks the count and the order.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. idxread.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT IDX ASSIGN TO DYNAMIC WS-PATH
               ORGANIZATION IS INDEXED ACCESS MODE IS SEQUENTIAL
               RECORD KEY IS IDX-KEY FILE STATUS IS WS-STATUS.
       DATA DIVISION.
       FILE SECTION.
       FD IDX.
       01 IDX-REC.
          05 IDX-KEY  PIC 9(10).
          05 IDX-DATA PIC X(90).
       WORKING-STORAGE SECTION.
       01 WS-PATH   PIC X(256).
       01 WS-ARG    PIC X(20).
       01 WS-STATUS PIC XX.
       01 WS-COUNT  PIC 9(9) COMP-5.
       01 WS-N      PIC 9(9) COMP-5 VALUE 0.
       01 WS-LAST   PIC 9(10) VALUE 0.
       PROCEDURE DIVISION.
           ACCEPT WS-PATH FROM ARGUMENT-VALUE
           ACCEPT WS-ARG FROM ARGUMENT-VALUE
           COMPUTE WS-COUNT = FUNCTION NUMVAL(WS-ARG)
           OPEN INPUT IDX
           PERFORM UNTIL WS-STATUS NOT = "00"
               READ IDX NEXT RECORD
               IF WS-STATUS = "00"
                   IF WS-N > 0 AND IDX-KEY <= WS-LAST
                       DISPLAY "out of order at " WS-N
                       STOP RUN RETURNING 1
                   END-IF
                   MOVE IDX-KEY TO WS-LAST
                   ADD 1 TO WS-N
               END-IF
           END-PERFORM
           CLOSE IDX
           IF WS-N NOT = WS-COUNT
               DISPLAY "read " WS-N " of " WS-COUNT
               STOP RUN RETURNING 1
           END-IF
           STOP RUN.
