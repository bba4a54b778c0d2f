#!/usr/bin/python3
"""Writes ONNX models the embedder must refuse at run time, each into OUTPUT_DIR/onnx/model_quantized.onnx.

  int64-output  the first output is the token ids themselves (int64)
  narrow        the first output has 4 values per position instead of 768
"""
import argparse
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
parser.add_argument("kind", choices=["int64-output", "narrow"])
parser.add_argument("output_dir")
args = parser.parse_args()

inputs = [
    helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch", "sequence"]),
    helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["batch", "sequence"]),
]
if args.kind == "int64-output":
    nodes = [helper.make_node("Mul", ["input_ids", "attention_mask"], ["out"])]
    outputs = [helper.make_tensor_value_info("out", TensorProto.INT64, ["batch", "sequence"])]
    inits = []
else:
    nodes = [helper.make_node("Gather", ["table", "input_ids"], ["out"], axis=0)]
    outputs = [helper.make_tensor_value_info("out", TensorProto.FLOAT, ["batch", "sequence", 4])]
    inits = [numpy_helper.from_array(np.ones((1000, 4), np.float32), "table")]
graph = helper.make_graph(nodes, args.kind, inputs, outputs, initializer=inits)
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
model.ir_version = 8
onnx.checker.check_model(model)
os.makedirs(os.path.join(args.output_dir, "onnx"), exist_ok=True)
onnx.save(model, os.path.join(args.output_dir, "onnx", "model_quantized.onnx"))
