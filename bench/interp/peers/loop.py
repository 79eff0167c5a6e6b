# The interpreter's loop in CPython: N turns of a call of a function of three statements on the total (the
# PERFORM of a paragraph that changes a program item), then a subtract and a test of the count. Prints the total
# (2 N), as the other sides do.
import sys

total = 0


def step():
    global total
    total += 3
    total *= 1
    total -= 1


def main(n):
    count = n
    while True:
        step()
        count -= 1
        if not count > 0:
            break
    print("%010d" % total)


main(int(sys.argv[1]))
