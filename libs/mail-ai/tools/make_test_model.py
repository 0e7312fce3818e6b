#!/usr/bin/env python3
"""Writes the tiny GGUF models the local-model tests and benchmarks run on.

Every file is reproducible: the same name gives the same bytes on every machine. The "random" models carry
seeded pseudo-random weights. The "rigged" models make the next token a fixed function of the current one:
every layer's output projection is zero, so the hidden state is the token's embedding, and each embedding is
a unit vector that exactly one output row is aligned with.

usage: make_test_model.py OUTPUT_FOLDER [bench]
"""

import random
import struct
import sys
from array import array
from pathlib import Path

ALIGN = 32
T_UINT32, T_INT32, T_FLOAT32, T_BOOL, T_STRING, T_ARRAY = 4, 5, 6, 7, 8, 9

CHATML = (
    "{% for message in messages %}{{'<|im_start|>' + message['role'] + '\\n' + message['content'] + "
    "'<|im_end|>' + '\\n'}}{% endfor %}{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}{% endif %}"
)

SPECIALS = ["<unk>", "<s>", "</s>", "<|im_start|>", "<|im_end|>", "<tool_call>"]
UNK, BOS, EOS, IM_START, IM_END, TOOL_CALL = range(6)
BYTE0 = len(SPECIALS)
PIECES = ["\u2581", "\u2581the", "system", "user", "assistant", "ab", "er", "in", "on", "mail", "Ciao", "\u00e8", "z" * 200]
LONG_PIECE = BYTE0 + 256 + len(PIECES) - 1


def byte_token(b):
    return BYTE0 + b


def vocabulary():
    tokens, scores, types = [], [], []
    for i, s in enumerate(SPECIALS):
        tokens.append(s)
        scores.append(0.0)
        types.append(2 if i == UNK else 3)
    for b in range(256):
        tokens.append("<0x%02X>" % b)
        scores.append(0.0)
        types.append(6)
    for i, p in enumerate(PIECES):
        tokens.append(p)
        scores.append(-1.0 - i)
        types.append(1)
    return tokens, scores, types


def s_bytes(text):
    data = text.encode("utf-8")
    return struct.pack("<Q", len(data)) + data


def kv(key, typ, value):
    out = s_bytes(key) + struct.pack("<I", typ)
    if typ == T_UINT32:
        out += struct.pack("<I", value)
    elif typ == T_INT32:
        out += struct.pack("<i", value)
    elif typ == T_FLOAT32:
        out += struct.pack("<f", value)
    elif typ == T_BOOL:
        out += struct.pack("<?", value)
    elif typ == T_STRING:
        out += s_bytes(value)
    else:
        elem, items = value
        out += struct.pack("<IQ", elem, len(items))
        if elem == T_STRING:
            out += b"".join(s_bytes(x) for x in items)
        elif elem == T_FLOAT32:
            out += array("f", items).tobytes()
        else:
            out += array("i", items).tobytes()
    return out


def write(path, hp, tensors, template):
    tokens, scores, types = vocabulary()
    meta = [
        kv("general.architecture", T_STRING, "llama"),
        kv("general.name", T_STRING, path.stem),
        kv("general.alignment", T_UINT32, ALIGN),
        kv("llama.context_length", T_UINT32, hp["ctx"]),
        kv("llama.embedding_length", T_UINT32, hp["embd"]),
        kv("llama.block_count", T_UINT32, hp["layers"]),
        kv("llama.feed_forward_length", T_UINT32, hp["ff"]),
        kv("llama.attention.head_count", T_UINT32, hp["heads"]),
        kv("llama.attention.head_count_kv", T_UINT32, hp["heads"]),
        kv("llama.rope.dimension_count", T_UINT32, hp["embd"] // hp["heads"]),
        kv("llama.attention.layer_norm_rms_epsilon", T_FLOAT32, 1e-5),
        kv("llama.vocab_size", T_UINT32, len(tokens)),
        kv("tokenizer.ggml.model", T_STRING, "llama"),
        kv("tokenizer.ggml.tokens", T_ARRAY, (T_STRING, tokens)),
        kv("tokenizer.ggml.scores", T_ARRAY, (T_FLOAT32, scores)),
        kv("tokenizer.ggml.token_type", T_ARRAY, (T_INT32, types)),
        kv("tokenizer.ggml.unknown_token_id", T_UINT32, UNK),
        kv("tokenizer.ggml.bos_token_id", T_UINT32, BOS),
        kv("tokenizer.ggml.eos_token_id", T_UINT32, EOS),
        kv("tokenizer.ggml.eot_token_id", T_UINT32, IM_END),
        kv("tokenizer.ggml.add_bos_token", T_BOOL, True),
        kv("tokenizer.ggml.add_eos_token", T_BOOL, False),
        kv("tokenizer.ggml.add_space_prefix", T_BOOL, False),
    ]
    if template:
        meta.append(kv("tokenizer.chat_template", T_STRING, template))
    header = b"GGUF" + struct.pack("<IQQ", 3, len(tensors), len(meta)) + b"".join(meta)
    infos, blobs, offset = [], [], 0
    for name, dims, data in tensors:
        blob = data.tobytes()
        infos.append(s_bytes(name) + struct.pack("<I", len(dims)) + struct.pack("<%dQ" % len(dims), *dims)
                     + struct.pack("<IQ", 0, offset))
        pad = (-len(blob)) % ALIGN
        blobs.append(blob + b"\0" * pad)
        offset += len(blob) + pad
    head = header + b"".join(infos)
    head += b"\0" * ((-len(head)) % ALIGN)
    tmp = path.with_suffix(".tmp")
    with open(tmp, "wb") as f:
        f.write(head)
        for b in blobs:
            f.write(b)
    tmp.replace(path)


def random_floats(rng, n, scale):
    # Uniform in [-scale, scale]: quick to make in bulk and spread enough for a model that only has to run.
    raw = array("h", rng.randbytes(2 * n))
    k = scale / 32768.0
    return array("f", [x * k for x in raw])


def layout(hp):
    e, f, v = hp["embd"], hp["ff"], len(vocabulary()[0])
    names = [("token_embd.weight", [e, v])]
    for i in range(hp["layers"]):
        p = "blk.%d." % i
        names += [(p + "attn_norm.weight", [e]), (p + "attn_q.weight", [e, e]), (p + "attn_k.weight", [e, e]),
                  (p + "attn_v.weight", [e, e]), (p + "attn_output.weight", [e, e]), (p + "ffn_norm.weight", [e]),
                  (p + "ffn_gate.weight", [e, f]), (p + "ffn_up.weight", [e, f]), (p + "ffn_down.weight", [f, e])]
    names += [("output_norm.weight", [e]), ("output.weight", [e, v])]
    return names


def count(dims):
    n = 1
    for d in dims:
        n *= d
    return n


def random_model(path, hp, seed, template, silent_end=False, template_text=CHATML):
    rng = random.Random(seed)
    v = len(vocabulary()[0])
    tensors = []
    for name, dims in layout(hp):
        n = count(dims)
        if name.endswith("norm.weight"):
            data = array("f", [1.0]) * n
        else:
            data = random_floats(rng, n, 0.08 if name == "token_embd.weight" else 0.5 / (dims[0] ** 0.5))
        if name == "output.weight" and silent_end:
            # The end tokens' rows stay zero, so a long greedy run is not cut short by them.
            for t in (EOS, IM_END):
                data[t * dims[0]:(t + 1) * dims[0]] = array("f", [0.0]) * dims[0]
        tensors.append((name, dims, data))
    write(path, hp, tensors, template_text if template else None)


def rigged_model(path, hp, successor, default):
    """The token after t is successor.get(t, default), whatever came before."""
    e, v = hp["embd"], len(vocabulary()[0])
    slot = {t: i + 1 for i, t in enumerate(sorted(successor))}
    assert len(slot) < e
    tensors = []
    for name, dims in layout(hp):
        n = count(dims)
        data = array("f", [0.0]) * n
        if name.endswith("norm.weight"):
            data = array("f", [1.0]) * n
        elif name == "token_embd.weight":
            for t in range(v):
                data[t * e + slot.get(t, 0)] = 1.0
        elif name == "output.weight":
            data[default * e + 0] = 4.0
            for t, nxt in successor.items():
                data[nxt * e + slot[t]] = 4.0
        elif name.endswith(("attn_q.weight", "attn_k.weight", "attn_v.weight", "ffn_gate.weight", "ffn_up.weight")):
            data = random_floats(random.Random(name), n, 0.1)
        tensors.append((name, dims, data))
    write(path, hp, tensors, CHATML)


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    tiny = {"ctx": 256, "embd": 64, "layers": 2, "heads": 4, "ff": 128}
    if len(sys.argv) > 2 and sys.argv[2] == "bench":
        random_model(out / "bench-25m.gguf", {"ctx": 1024, "embd": 512, "layers": 7, "heads": 8, "ff": 1536},
                     7, True, silent_end=True)
        random_model(out / "bench-tiny.gguf", tiny, 1, True, silent_end=True)
        return
    random_model(out / "tiny.gguf", tiny, 1, True)
    # The same weights trained, as it claims, on a context wide enough for the program's real prompts.
    random_model(out / "tiny-wide.gguf", {**tiny, "ctx": 2048}, 1, True)
    random_model(out / "tiny-no-template.gguf", tiny, 1, False)
    # A template of no chat format the library knows: applying it fails.
    random_model(out / "tiny-odd-template.gguf", tiny, 1, True, template_text="{{ odd }}")
    rigged_model(out / "tiny-end.gguf", tiny, {}, IM_END)
    rigged_model(out / "tiny-byte.gguf", tiny, {}, byte_token(ord("a")))
    rigged_model(out / "tiny-long.gguf", tiny, {}, LONG_PIECE)
    rigged_model(out / "tiny-space.gguf", tiny, {}, byte_token(ord(" ")))
    # "è" (C3 A8), then the first two bytes of a four-byte character, then the end of the turn.
    rigged_model(out / "tiny-split.gguf", tiny,
                 {byte_token(0xC3): byte_token(0xA8), byte_token(0xA8): byte_token(0xF0),
                  byte_token(0xF0): byte_token(0x9F), byte_token(0x9F): IM_END}, byte_token(0xC3))


if __name__ == "__main__":
    main()
