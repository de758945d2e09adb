$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
$utf8 = New-Object System.Text.UTF8Encoding $false
[Console]::InputEncoding = $utf8
[Console]::OutputEncoding = $utf8

function Write-Answer([hashtable] $Answer) {
    [Console]::Out.WriteLine(($Answer | ConvertTo-Json -Compress))
}

function New-ScoreGrammar([string[]] $Names) {
    $builder = New-Object System.Speech.Recognition.GrammarBuilder
    $builder.Culture = $script:recognizer.Culture
    $prefixes = New-Object System.Speech.Recognition.Choices (,[string[]]@('给', '请给', '为', '请为'))
    $builder.Append((New-Object System.Speech.Recognition.GrammarBuilder $prefixes), 0, 1)
    if ($null -ne $Names -and $Names.Count -gt 0) {
        $builder.Append((New-Object System.Speech.Recognition.Choices (,[string[]]$Names)))
    } else {
        $builder.AppendDictation()
    }
    $builder.Append((New-Object System.Speech.Recognition.Choices (,[string[]]@('加', '扣', '减', '增加', '加上', '奖励', '扣除', '减去'))))
    $numbers = New-Object 'System.Collections.Generic.List[string]'
    for ($n = 0; $n -le 999; $n++) { $numbers.Add([string]$n) }
    foreach ($word in @('一', '二', '三', '四', '五', '六', '七', '八', '九', '十', '两')) { $numbers.Add($word) }
    $builder.Append((New-Object System.Speech.Recognition.Choices (,$numbers.ToArray())))
    $units = New-Object System.Speech.Recognition.Choices (,[string[]]@('积分', '分'))
    $builder.Append((New-Object System.Speech.Recognition.GrammarBuilder $units), 0, 1)
    $reason = New-Object System.Speech.Recognition.GrammarBuilder
    $reason.AppendDictation()
    $builder.Append($reason, 0, 1)
    return New-Object System.Speech.Recognition.Grammar $builder
}

$source = @'
using System;
using System.Collections.Generic;
using System.IO;
using System.Speech.Recognition;
using System.Threading;

public class PetSpeechResult
{
    public string Text;
    public double Confidence = 1;
    public double CommandConfidence = 1;
    public int Commands = 0;
    public bool Rejected = false;
}

public static class PetSpeech
{
    public static PetSpeechResult Read(byte[] wav, RecognizerInfo recognizer, Grammar command, Grammar roster)
    {
        using (SpeechRecognitionEngine engine = new SpeechRecognitionEngine(recognizer))
        using (MemoryStream stream = new MemoryStream(wav))
        using (ManualResetEvent completed = new ManualResetEvent(false))
        {
            PetSpeechResult result = new PetSpeechResult();
            List<string> texts = new List<string>();
            Exception failure = null;

            command.Name = "command";
            command.Priority = 1;
            engine.LoadGrammar(command);
            roster.Name = "roster-hint";
            roster.Priority = 1;
            roster.Weight = 0.4f;
            engine.LoadGrammar(roster);
            engine.LoadGrammar(new DictationGrammar());

            engine.SpeechRecognized += delegate(object sender, SpeechRecognizedEventArgs e)
            {
                texts.Add(e.Result.Text);
                if (e.Result.Confidence < result.Confidence) result.Confidence = e.Result.Confidence;
                if (e.Result.Grammar != null && e.Result.Grammar.Name == "command")
                {
                    result.Commands += 1;
                    if (e.Result.Confidence < result.CommandConfidence) result.CommandConfidence = e.Result.Confidence;
                }
            };
            engine.SpeechRecognitionRejected += delegate(object sender, SpeechRecognitionRejectedEventArgs e)
            {
                result.Rejected = true;
                if (e.Result != null && !String.IsNullOrWhiteSpace(e.Result.Text)) texts.Add(e.Result.Text);
            };
            engine.RecognizeCompleted += delegate(object sender, RecognizeCompletedEventArgs e)
            {
                failure = e.Error;
                completed.Set();
            };

            engine.SetInputToWaveStream(stream);
            engine.RecognizeAsync(RecognizeMode.Multiple);
            if (!completed.WaitOne(8000))
            {
                engine.RecognizeAsyncCancel();
                throw new TimeoutException("speech recognition did not complete within 8 seconds");
            }
            if (failure != null) throw failure;

            result.Text = String.Join("\uFF0C", texts);
            // A reason dictated on its own must not lower the confidence of the score clause.
            if (result.Commands == 1) result.Confidence = result.CommandConfidence;
            if (result.Rejected) result.Confidence = 0;
            return result;
        }
    }
}
'@

try {
    Add-Type -AssemblyName System.Speech
    $script:recognizer = [System.Speech.Recognition.SpeechRecognitionEngine]::InstalledRecognizers() |
        Where-Object { $_.Culture.Name -ieq 'zh-CN' } | Select-Object -First 1
    if ($null -eq $script:recognizer) {
        Write-Answer @{ error = '请先在 Windows 语言设置中安装中文（简体）的语音识别组件' }
        return
    }
    $request = [Console]::In.ReadToEnd() | ConvertFrom-Json
    $wav = [Convert]::FromBase64String([string]$request.wav)
    Add-Type -TypeDefinition $source -ReferencedAssemblies System.Speech, System.Core
    $command = New-ScoreGrammar
    $roster = New-ScoreGrammar ([string[]]@($request.names))
    $result = [PetSpeech]::Read($wav, $script:recognizer, $command, $roster)
    if ([string]::IsNullOrEmpty($result.Text)) {
        Write-Answer @{ error = '没有收到识别文字，请等“正在听”后靠近麦克风说话' }
    } else {
        Write-Answer @{ text = $result.Text; confidence = $result.Confidence }
    }
} catch {
    Write-Answer @{ error = '中文语音识别未能完成，请检查 Windows 中文语音组件和麦克风' }
}
