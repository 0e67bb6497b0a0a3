// Random draw blocks as Kov source, for the property test of the draw dialect and its fuzz
// target: every command with random arguments (small, negative and huge points and radii,
// integers and floats, colours, strings, fonts, images), nested blocks, set-words, shape blocks,
// and now and then a wrong or missing argument or a junk value; and the text and style runs of a
// rich-text face `rt` that `text` draws. The numbers come from a source
// given by the caller (a seeded generator, or the fuzzer's bytes).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kov::testing {

struct DrawBlockMaker {
    std::function<uint32_t()> next;  // random numbers
    int depth = 0;

    uint32_t pick(uint32_t n) { return n ? next() % n : 0; }

    std::string integer() {
        static const char* const huge[] = {"2147483647", "-2147483648", "-1", "0", "1000000000",
                                           "-1000000000", "65536", "524289"};
        if (pick(4) == 0) return huge[pick(8)];
        return std::to_string(int(pick(40)) - 10);
    }
    std::string number() {
        static const char* const floats[] = {"0.5", "-2.5", "1e300", "-1e300", "3.9", "1e9",
                                             "-0.0", "2147483648.0"};
        return pick(3) == 0 ? floats[pick(8)] : integer();
    }
    std::string point() {
        if (pick(4) == 0) return "(" + number() + ", " + number() + ")";
        return integer() + "x" + integer();
    }
    std::string colour() {
        static const char* const colours[] = {"1.2.3", "255.0.0", "0.0.255.255", "10.20.30.40",
                                              "red", "blue", "fnt"};
        return colours[pick(7)];
    }
    std::string junk() {
        static const char* const junk[] = {"1", "foo", "\"s\"", "none", "(1)", "#x", "50%",
                                           "2.5", "1x1", "off", "closed", "'pen", "[]", "red",
                                           "box", "line", "img", "fnt", "a:", "1.2.3"};
        return junk[pick(20)];
    }
    std::string nested() {
        if (depth >= 3) return "[]";
        depth++;
        std::string b = block(pick(4));
        depth--;
        return b;
    }

    // Expands a template: P point, N number, I integer, C colour, S string, B block; each
    // placeholder is now and then replaced by junk or left out.
    std::string expand(const std::string& t) {
        std::string out;
        for (char c : t) {
            std::string piece;
            switch (c) {
            case 'P': piece = point(); break;
            case 'N': piece = number(); break;
            case 'I': piece = integer(); break;
            case 'C': piece = colour(); break;
            case 'S': piece = pick(2) ? "\"ab^/cd\"" : "\"^[[7mx^[[0m y\""; break;
            case 'B': piece = nested(); break;
            default: out += c; continue;
            }
            switch (pick(16)) {
            case 0: piece = junk(); break;
            case 1: piece.clear(); break;
            default: break;
            }
            out += piece;
        }
        return out;
    }

    std::string command() {
        static const char* const templates[] = {
            "pen C", "pen off", "fill-pen C", "fill-pen off", "pen linear C N C P P pad",
            "fill-pen radial C C P N P repeat", "pen diamond C C P P P", "pen linear P N N C C",
            "pen pattern P P P tile B", "fill-pen bitmap img P P clamp", "box P P", "box P P N",
            "line P P", "line P P P P", "line-width N", "line-join miter", "line-cap round",
            "line-pattern I I", "triangle P P P", "polygon P P P P", "circle P N", "circle P N N",
            "ellipse P P", "anti-alias off", "font fnt", "text P S", "text P fnt", "text P rt",
            "arc P P N N closed", "curve P P P P", "spline P P P closed", "image img P P C border",
            "image img crop P P", "shadow P I I C inset", "shadow off", "clip P P B",
            "clip [move P line P P] union B",
            ("shape [move P 'line P P hline N vline N arc P N N N sweep large curve P P P "
             "curv P P qcurve P P qcurv P close]"),
            "shape [s: 'move P [line P]]", "rotate N B", "rotate 'pen N P B", "scale N N B",
            "scale 'fill-pen N 50% P B", "translate P B", "skew N N P B", "transform P N N N P B",
            "push B", "matrix [N N N N N N]", "reset-matrix", "invert-matrix 'pen", "s:", "B",
            "line P P P P P P P P", "box P P box P P", "triangle P P P circle P N ellipse P P"};
        constexpr uint32_t n = sizeof templates / sizeof templates[0];
        if (pick(40) == 0) return junk();
        return expand(templates[pick(n)]);
    }

    std::string block(uint32_t commands) {
        std::string b = "[";
        for (uint32_t i = 0; i < commands; i++) b += (i ? " " : "") + command();
        return b + "]";
    }

    // The style runs of a rich-text face: ranges (huge and negative among them), colours,
    // backdrops, attributes with their optional colour and lit-word, font names and sizes, and
    // now and then a junk value.
    std::string styles() {
        std::string b = "[";
        for (uint32_t i = 0, n = pick(8); i < n; i++) {
            static const char* const items[] = {"P", "C", "backdrop C", "bold", "italic",
                                                "underline C 'x", "strike", "border C", "\"Mono\"",
                                                "N", "backdrop"};
            b += (i ? " " : "") + (pick(20) == 0 ? junk() : expand(items[pick(11)]));
        }
        return b + "]";
    }

    // The Kov source of a program that sets _draw-block, holding itself now and then.
    std::string program() {
        static const char* const texts[] = {"\"ab^/cd\"", "\"\"", "\"x^(1F600)y^(1F600)z\"",
                                            "\"^[[7mab\"", "none"};
        std::string src = "rt/text: " + std::string(texts[pick(5)]) + " rt/data: " + styles() + " ";
        return src + draw_program();
    }

    // The Kov source that sets _draw-block, holding itself now and then.
    std::string draw_program() {
        std::string src = "_draw-block: " + block(1 + pick(8));
        switch (pick(12)) {
        case 0: src += " append/only _draw-block _draw-block"; break;
        case 1: src += " append/only _draw-block reduce ['push _draw-block]"; break;
        case 2: src += " insert/only _draw-block reduce ['rotate 1 _draw-block]"; break;
        default: break;
        }
        return src;
    }
};

}  // namespace kov::testing
