#!/usr/bin/python3
"""Loopback servers for the notification tests.

  notify_servers.py smtp PORT OUT CERT KEY USER PASSWORD
      SMTP server that offers STARTTLS and requires it, and a login, before mail is taken. Each mail
      becomes one JSON line in OUT: from, to, tls, subject (decoded), body (decoded), headers.
  notify_servers.py http PORT OUT [FAILURES] [DINGTALK_SECRET]
      HTTP server that answers the first FAILURES posts with 500 and the others with 200 and
      {"errcode":0,"errmsg":"ok"}. Each post becomes one JSON line in OUT: path, query,
      authorization, body, status; with DINGTALK_SECRET also whether the request's signature is
      right (signOk), checked here with the standard library.
  notify_servers.py smtp-plain PORT OUT
      SMTP server that offers no STARTTLS and takes mail without a login (a server a station must
      not send to when it asks for TLS).
  notify_servers.py http-short PORT OUT
      HTTP server that announces a longer answer than it sends and closes the connection.
Runs until SIGTERM.
"""
import base64
import email
import email.header
import email.policy
import hashlib
import hmac
import json
import signal
import ssl
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def append(path, record):
    with open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(record, ensure_ascii=False) + "\n")


def wait_for_term():
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    while not done.wait(0.2):
        pass


def run_smtp(port, out, cert, key, user, password):
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import AuthResult, LoginPassword

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            message = email.message_from_bytes(envelope.original_content or envelope.content,
                                               policy=email.policy.default)
            append(out, {
                "from": envelope.mail_from,
                "to": envelope.rcpt_tos,
                "tls": session.ssl is not None,
                "authenticated": bool(session.authenticated),
                "subject": str(message["subject"]),
                "body": message.get_content(),
                "event": str(message["X-Velmora-Event"]),
            })
            return "250 OK"

    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == user.encode()
              and auth_data.password == password.encode())
        return AuthResult(success=ok, handled=False)

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    controller = Controller(Handler(), hostname="127.0.0.1", port=port, tls_context=context,
                            require_starttls=True, authenticator=authenticate, auth_require_tls=True,
                            ready_timeout=10)
    controller.start()
    print("ready", flush=True)
    wait_for_term()
    controller.stop()


def run_smtp_plain(port, out):
    from aiosmtpd.controller import Controller

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            append(out, {"from": envelope.mail_from, "to": envelope.rcpt_tos, "tls": False})
            return "250 OK"

    controller = Controller(Handler(), hostname="127.0.0.1", port=port, ready_timeout=10)
    controller.start()
    print("ready", flush=True)
    wait_for_term()
    controller.stop()


def run_http_short(port, out):
    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length", "0")))
            append(out, {"path": self.path})
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b'{"errc')
            self.close_connection = True

    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    print("ready", flush=True)
    wait_for_term()
    server.shutdown()


def run_http(port, out, failures, secret):
    lock = threading.Lock()
    state = {"left": failures}

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode("utf-8", "replace")
            parts = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qs(parts.query)
            with lock:
                status = 500 if state["left"] > 0 else 200
                if state["left"] > 0:
                    state["left"] -= 1
            record = {"path": parts.path, "query": {k: v[0] for k, v in query.items()},
                      "authorization": self.headers.get("Authorization", ""),
                      "contentType": self.headers.get("Content-Type", ""), "body": body, "status": status}
            if secret:
                stamp = query.get("timestamp", [""])[0]
                digest = hmac.new(secret.encode(), (stamp + "\n" + secret).encode(), hashlib.sha256).digest()
                record["signOk"] = query.get("sign", [""])[0] == base64.b64encode(digest).decode()
            append(out, record)
            answer = b'{"errcode":0,"errmsg":"ok"}' if status == 200 else b"busy"
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)

    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    print("ready", flush=True)
    wait_for_term()
    server.shutdown()


if __name__ == "__main__":
    kind = sys.argv[1]
    if kind == "smtp-plain":
        run_smtp_plain(int(sys.argv[2]), sys.argv[3])
    elif kind == "http-short":
        run_http_short(int(sys.argv[2]), sys.argv[3])
    elif kind == "smtp":
        run_smtp(int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6], sys.argv[7])
    else:
        run_http(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 0,
                 sys.argv[5] if len(sys.argv) > 5 else "")
