// The standard output and clipboard routines (see io_routines.hpp).
#include "boot/io_routines.hpp"

#include <cerrno>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/cell.hpp"
#include "core/collector.hpp"
#include "core/dispatch.hpp"
#include "core/memory.hpp"
#include "core/output.hpp"
#include "core/stack.hpp"
#include "datatypes/binary.hpp"
#include "datatypes/block.hpp"
#include "datatypes/file.hpp"
#include "datatypes/image.hpp"
#include "datatypes/string.hpp"
#include "datatypes/word.hpp"
#include "platform/clipboard.hpp"
#include "platform/os/image_codec.hpp"

namespace kov::io_routines {

namespace {

using collector::Root;
using routine_frame::arg;
using routine_frame::int_arg;
using routine_frame::result;

void last_lf_q() { result(cells::make_logic(output::last_new_line)); }

// The clipboard: a store of this process, one value (none when empty), a copy of what was
// written, kept alive by a root marker; and, when a display is set and its tools exist, the
// desktop's clipboard (platform/clipboard), which reading then prefers. A string!, a block! of
// file! (or string!) values or an image! may be written; none! (or an image without pixels)
// empties it.
Cell clipboard_store = cells::make_none();
bool clipboard_marked = false;

void mark_clipboard() { collector::mark_cells(&clipboard_store, &clipboard_store + 1); }

void keep_in_store(const Cell& value) {
    if (!clipboard_marked) {
        collector::add_root_marker(mark_clipboard);
        clipboard_marked = true;
    }
    clipboard_store = value;
}

// read-clipboard: false when the desktop's tool failed, none when empty, else a string!, a
// block! of file! values or an image!.
void read_clipboard() {
    if (clipboard::desktop() != clipboard::Desktop::none) {
        std::string type;
        std::vector<uint8_t> bytes;
        switch (clipboard::read(type, bytes)) {
        case clipboard::ReadResult::failed: return result(cells::make_logic(false));
        case clipboard::ReadResult::empty: return result(cells::make_none());
        case clipboard::ReadResult::too_big: stack::raise_error("internal", "no-memory");
        case clipboard::ReadResult::ok: break;
        }
        Root out;
        if (type == clipboard::PNG) {
            Root bin;
            binary::make_at(bin.get(), uint32_t(bytes.size()));
            binary::append_bytes(bin.get(), bytes.data(), uint32_t(bytes.size()));
            image::load_binary(bin.get(), out.get());
            if (!out->is(T_IMAGE)) *out = cells::make_none();
        } else if (type == clipboard::URI_LIST) {
            std::vector<std::string> paths = clipboard::from_uri_list(std::string(bytes.begin(), bytes.end()));
            *out = cells::make_series(T_BLOCK, memory::make_cells(uint32_t(paths.size()) + 1));
            for (const std::string& p : paths) {
                Cell* f = string::load_in(reinterpret_cast<const uint8_t*>(p.data()), uint32_t(p.size()),
                                          out.get(), string::ENCODING_UTF8);
                f->header = (f->header & ~CELL_TYPE_MASK) | T_FILE;
            }
        } else if (bytes.empty()) {
            *out = cells::make_none();  // empty text: what writing none! leaves under X11
        } else {
            string::load(bytes.data(), uint32_t(bytes.size()), out.get(), string::ENCODING_UTF8);
        }
        return result(*out);
    }
    if (clipboard_store.is(T_NONE)) return result(cells::make_none());
    Root stored(clipboard_store), out;
    Cell* made = dispatch::copy(stored.get(), out.get(), nullptr, true, nullptr);
    result(*made);
}

// write-clipboard data: true when the value was stored (and the desktop's tool, when there is
// one, took it); script error invalid-arg for a value the clipboard cannot hold.
void write_clipboard() {
    Root data(*arg(1));
    bool empty = data->is(T_NONE) || (data->is(T_IMAGE) && image::pixel_count(data.get()) == 0);
    if (!empty && !data->is(T_STRING) && !data->is(T_IMAGE)) {
        bool files = data->is(T_BLOCK);
        for (int32_t i = 0; files && i < block::ks_length_q(data.get()); i++) {
            const Cell* v = block::ks_head(data.get()) + i;
            files = v->is(T_FILE) || v->is(T_STRING);
        }
        if (!files) stack::raise_error("script", "invalid-arg", {data.get()});
    }
    // The store keeps a copy, in which the strings of a file list become files.
    Root copy;
    if (!empty) {
        Cell made = *dispatch::copy(data.get(), copy.get(), nullptr, true, nullptr);
        *copy = made;
        if (copy->is(T_BLOCK))
            for (int32_t i = 0; i < block::ks_length_q(copy.get()); i++) {
                Cell* v = block::ks_head(copy.get()) + i;
                v->header = (v->header & ~CELL_TYPE_MASK) | T_FILE;
            }
    }
    keep_in_store(empty ? cells::make_none() : *copy);
    if (clipboard::desktop() == clipboard::Desktop::none) return result(cells::make_logic(true));
    std::string type;
    std::vector<uint8_t> bytes;
    if (copy->is(T_STRING)) {
        type = clipboard::TEXT;
        std::string text = string::to_utf8(copy.get());
        bytes.assign(text.begin(), text.end());
    } else if (copy->is(T_BLOCK)) {
        type = clipboard::URI_LIST;
        std::vector<std::string> paths;
        for (int32_t i = 0; i < block::ks_length_q(copy.get()); i++) {
            Root f(block::ks_head(copy.get())[i]), local;
            string::make_at(local.get(), 16, 1);
            file::to_local(f.get(), local.get(), true);
            paths.push_back(string::to_utf8(local.get()));
        }
        std::string text = clipboard::to_uri_list(paths);
        bytes.assign(text.begin(), text.end());
    } else if (copy->is(T_IMAGE)) {
        type = clipboard::PNG;
        Root png;
        image::encode(copy.get(), image_codec::PNG, png.get());
        bytes.assign(binary::ks_head(png.get()), binary::ks_head(png.get()) + binary::ks_length(png.get()));
    }
    result(cells::make_logic(clipboard::write(type, bytes)));
}

// write-stdout data: a binary! as its bytes, another value as its formed text, written at once
// after what the console has buffered; the result is the argument.
void write_stdout() {
    std::string bytes;
    if (arg(1)->is(T_BINARY)) {
        int32_t n = binary::ks_length(arg(1));
        if (n > 0) bytes.assign(reinterpret_cast<const char*>(binary::ks_head(arg(1))), size_t(n));
    } else {
        Root data(*arg(1)), text;
        string::make_at(text.get(), 64);
        dispatch::form(data.get(), text.get(), false, 0);
        bytes = string::to_utf8(text.get());
    }
    output::flush();
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::write(1, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            Root where(*word::load("stdout"));
            stack::raise_error("access", "cannot-open", {where.get()});
        }
        done += size_t(w);
    }
}

const routine_frame::Entry ENTRIES[] = {
    {"last-lf?", last_lf_q},
    {"read-clipboard", read_clipboard},
    {"write-clipboard", write_clipboard},
    {"write-stdout", write_stdout},
};

}  // namespace

std::span<const routine_frame::Entry> entries() { return ENTRIES; }

}  // namespace kov::io_routines
