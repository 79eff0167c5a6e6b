      *> Writes N records of 100 bytes to a new indexed file, in the key order the bench's project program uses:
      *> key(i) = (i * 618033 + 12345) mod 10^9, ten digits, so no two keys meet and the order looks random.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. idxwrite.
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
          05 IDX-DATA PIC X(90).
       WORKING-STORAGE SECTION.
       01 WS-PATH   PIC X(256).
       01 WS-ARG    PIC X(20).
       01 WS-STATUS PIC XX.
       01 WS-COUNT  PIC 9(9) COMP-5.
       01 WS-I      PIC 9(9) COMP-5.
       01 WS-T      PIC 9(18) COMP-5.
       01 WS-Q      PIC 9(18) COMP-5.
       01 WS-K      PIC 9(18) COMP-5.
       PROCEDURE DIVISION.
           ACCEPT WS-PATH FROM ARGUMENT-VALUE
           ACCEPT WS-ARG FROM ARGUMENT-VALUE
           COMPUTE WS-COUNT = FUNCTION NUMVAL(WS-ARG)
           OPEN OUTPUT IDX
           MOVE ALL "x" TO IDX-DATA
           PERFORM VARYING WS-I FROM 0 BY 1 UNTIL WS-I >= WS-COUNT
               COMPUTE WS-T = WS-I * 618033 + 12345
               DIVIDE WS-T BY 1000000000 GIVING WS-Q REMAINDER WS-K
               MOVE WS-K TO IDX-KEY
               WRITE IDX-REC
               IF WS-STATUS NOT = "00"
                   DISPLAY "write " WS-I " status " WS-STATUS
                   STOP RUN RETURNING 1
               END-IF
           END-PERFORM
           CLOSE IDX
           STOP RUN.
