#!/usr/bin/python3
"""picture.py: draws a model with matplotlib, from tarn's arrays.

usage: picture.py MODEL.obj OUT.png
"""

import sys

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt
import numpy as np
from mpl_toolkits.mplot3d.art3d import Poly3DCollection

import tarn


def main(source, target):
    model = tarn.read(source)
    model.unitize()
    model.compute_facet_normals()
    corners = model.positions[model.triangles]  # (T, 3, 3)
    # Each triangle in its material's diffuse colour, shaded by its facing.
    diffuse = np.array([m.diffuse[:3] for m in model.materials] or [(0.8, 0.8, 0.8)])
    colours = diffuse[np.minimum(model.triangle_materials, len(diffuse) - 1)]
    light = np.array([0.3, -0.5, 0.8]) / np.linalg.norm([0.3, -0.5, 0.8])
    shade = 0.35 + 0.65 * np.abs(model.facet_normals @ light)
    figure = plt.figure(figsize=(6, 4.5))
    axes = figure.add_subplot(projection="3d")
    axes.add_collection3d(Poly3DCollection(corners, facecolors=colours * shade[:, None],
                                           edgecolors=(0, 0, 0, 0.25), linewidths=0.3))
    low, high = model.bounds()
    for axis, name in zip(range(3), "xyz"):
        getattr(axes, f"set_{name}lim")(low[axis], high[axis])
    axes.set_box_aspect(high - low)
    axes.view_init(elev=25, azim=-60)
    axes.set_axis_off()
    axes.set_title(f"{source}: {len(model.positions)} positions, {len(model)} triangles")
    figure.savefig(target, dpi=100, bbox_inches="tight")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    main(sys.argv[1], sys.argv[2])
