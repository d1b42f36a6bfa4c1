"""A generated recording whose analysis shows the f/I graph, and the settings
that ask for it: ten sweeps of current steps on two channels."""
import os
import subprocess

SETTINGS = ('[General]\nMainWindow=O\nStatusBoxOn=0\n[Parameters]\n'
            'Stimulus Epoch for counting:A,B,C,D,E,F,None=B\nDo Frequencies=1\n')


def step_recording(abfgen, path):
    subprocess.run([abfgen, '--channels', '0,2', '--samples', '20000', '--sweeps', '10',
                    '--epoch', '1:0:0:2000:0', '--epoch', '1:100:50:14000:0', '--epoch', '1:0:0:3000:0',
                    '--inter-sweep-ms', '2000', '--seed', '7', path], check=True, capture_output=True)


def staged(folder):
    return sorted(f for f in os.listdir(folder) if f.endswith('.tmp'))
