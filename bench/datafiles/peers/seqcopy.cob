      *> Copies a fixed-length sequential file of 100-byte records record by record.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. seqcopy.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT IN-F ASSIGN TO DYNAMIC WS-IN
               ORGANIZATION IS SEQUENTIAL FILE STATUS IS WS-IN-STATUS.
           SELECT OUT-F ASSIGN TO DYNAMIC WS-OUT
               ORGANIZATION IS SEQUENTIAL FILE STATUS IS WS-OUT-STATUS.
       DATA DIVISION.
       FILE SECTION.
       FD IN-F.
       01 IN-REC  PIC X(100).
       FD OUT-F.
       01 OUT-REC PIC X(100).
       WORKING-STORAGE SECTION.
       01 WS-IN         PIC X(256).
       01 WS-OUT        PIC X(256).
       01 WS-IN-STATUS  PIC XX.
       01 WS-OUT-STATUS PIC XX.
       PROCEDURE DIVISION.
           ACCEPT WS-IN FROM ARGUMENT-VALUE
           ACCEPT WS-OUT FROM ARGUMENT-VALUE
           OPEN INPUT IN-F OUTPUT OUT-F
           PERFORM UNTIL WS-IN-STATUS NOT = "00"
               READ IN-F
               IF WS-IN-STATUS = "00"
                   WRITE OUT-REC FROM IN-REC
                   IF WS-OUT-STATUS NOT = "00"
                       DISPLAY "write status " WS-OUT-STATUS
                       STOP RUN RETURNING 1
                   END-IF
               END-IF
           END-PERFORM
           CLOSE IN-F OUT-F
           STOP RUN.
