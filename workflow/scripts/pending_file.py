"""Every file the workflow writes is whole under its final name or absent.

It is written under a temporary name of its own beside the final one, created exclusively (so a
link or a file planted there is never followed nor truncated, and two campaigns writing into one
folder never share a temporary), flushed to disk and renamed over the final name when complete;
on any failure the temporary is removed. The temporary's name has the form of the program's own
temporaries ("." stem ".partial-" pid "-" six letters or digits, then the extension), so that no
listing of products picks one up.
"""

import os
import secrets
import string

MARKER = ".partial-"
RANDOM_LETTERS = string.ascii_letters + string.digits
RANDOM_LENGTH = 6
ATTEMPTS = 100


def _create_temporary(final_path):
    folder, name = os.path.split(final_path)
    stem, extension = os.path.splitext(name)
    prefix = f".{stem}{MARKER}{os.getpid()}-"
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC
    for _ in range(ATTEMPTS):
        random = "".join(secrets.choice(RANDOM_LETTERS) for _ in range(RANDOM_LENGTH))
        temporary = os.path.join(folder, prefix + random + extension)
        try:
            # O_EXCL refuses whatever stands there, a link included, and never follows it; 0666
            # lets the umask decide the mode, as for any other product.
            return os.open(temporary, flags, 0o666), temporary
        except FileExistsError:
            continue
    raise FileExistsError(f"{final_path}: no free temporary name beside it in {ATTEMPTS} tries")


class PendingFile:
    """A file written under a temporary name beside `final_path`, open as `file` (text as UTF-8,
    or bytes), which takes the final name on `commit`. As a context manager it commits when its
    block ends normally and removes the temporary when the block raises."""

    def __init__(self, final_path, binary=False):
        self.final_path = os.fspath(final_path)
        fd, self.path = _create_temporary(self.final_path)
        self.committed = False
        try:
            if binary:
                self.file = os.fdopen(fd, "wb")
            else:
                self.file = os.fdopen(fd, "w", encoding="utf-8", newline="")
        except BaseException:
            os.close(fd)
            self.discard()
            raise

    def commit(self):
        """Flushes the file to disk and renames it to the final name, replacing what stands there
        (a link there is replaced, not followed)."""
        try:
            self.file.flush()
            os.fsync(self.file.fileno())
            self.file.close()
            os.replace(self.path, self.final_path)
        except BaseException:
            self.discard()
            raise
        self.committed = True
        folder = os.path.dirname(self.final_path) or "."
        try:
            fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        except OSError:
            return
        try:
            os.fsync(fd)
        except OSError:
            pass  # not every file system syncs a folder; the rename has happened either way
        finally:
            os.close(fd)

    def discard(self):
        """Removes the temporary, unless committed."""
        if self.committed:
            return
        try:
            if hasattr(self, "file"):
                self.file.close()
        except OSError:
            pass  # the write failed already; what matters is that the temporary goes
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, kind, _value, _traceback):
        if kind is None and not self.committed:
            self.commit()
        else:
            self.discard()
        return False


def write_file(path, content):
    """Writes `content` (str as UTF-8, or bytes) whole under `path`."""
    with PendingFile(path, binary=isinstance(content, bytes)) as pending:
        pending.file.write(content)
