#!/usr/bin/env python3
"""The installed program's peers on 127.0.0.1.

echo-target.py            an echo target on a port that the system picks: prints
                          the port, then sends back whatever each connection
                          sends, until it is ended
echo-target.py --client P connects to 127.0.0.1:P, sends a block of bytes and
                          exits 0 when the same bytes come back, 1 otherwise
"""
import os
import socket
import sys
import threading


def echo(connection):
    with connection:
        while data := connection.recv(65536):
            connection.sendall(data)


def serve():
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen()
    print(server.getsockname()[1], flush=True)
    while True:
        connection, _ = server.accept()
        threading.Thread(target=echo, args=(connection,), daemon=True).start()


def client(port):
    sent = os.urandom(100000)
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
            threading.Thread(target=connection.sendall, args=(sent,), daemon=True).start()
            received = b""
            while len(received) < len(sent) and (data := connection.recv(65536)):
                received += data
    except OSError:
        return 1
    return 0 if received == sent else 1


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--client":
        sys.exit(client(int(sys.argv[2])))
    serve()
